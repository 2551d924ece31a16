# SPDX-License-Identifier: Apache-2.0
# A Qt 5 application that prints one page through Qt's own print dialog, as a user of a Qt 5
# program does: the end-to-end tests of kdpinagent press its Print button.
#
#   python3 qt5_print.py TITLE
#
# The dialog's window is titled "Print TITLE", and so is the job.
import sys

from PyQt5.QtGui import QPainter
from PyQt5.QtPrintSupport import QPrintDialog, QPrinter
from PyQt5.QtWidgets import QApplication

app = QApplication(sys.argv)
title = sys.argv[1]
printer = QPrinter(QPrinter.HighResolution)
printer.setDocName(title)
dialog = QPrintDialog(printer)
dialog.setWindowTitle("Print " + title)
if dialog.exec_() != QPrintDialog.Accepted:
    sys.exit(1)
painter = QPainter(printer)
painter.drawText(200, 200, "A secure job from a Qt 5 print dialog")
painter.end()
print("printed on", printer.printerName(), flush=True)
