// SPDX-License-Identifier: Apache-2.0
// The XML print job ticket that follows the PJL header.
//
// The ticket has a fixed shape: the XML declaration, the root element, a JobProcessing section
// (the job offset) and a DocumentProcessing section (colour, quality, copies, collation, sides,
// layout, covers, media, N-up and finishing). Every line after the declaration is a number of
// tabs, then an opening, closing or value line, then a line feed; no blanks, attributes or
// empty-element tags. Only table texts, the words below and two integers (copies, sheets per
// booklet subset) ever enter it, so nothing in it needs escaping.
#pragma once

#include <string>

#include "core/options.h"

// The declaration, line feed included. The device reads the encoding written exactly so,
// with a blank on each side of the hyphen.
inline constexpr char PWGXMLHeader[] = "<?xml version=\"1.0\" encoding=\"UTF - 8\"?>\n";

inline constexpr char PWGTICKET[] = "PwgPrintJobTicket";
inline constexpr char PWGJobProcessing[] = "JobProcessing";
inline constexpr char PWGDocumentProcessing[] = "DocumentProcessing";
inline constexpr char PWGKEYJobOffset[] = "JobOffset";
inline constexpr char PWGKEYColorEffectsType[] = "ColorEffectsType";
inline constexpr char PWGKEYPrintQuality[] = "PrintQuality";
inline constexpr char PWGKEYCopies[] = "Copies";
inline constexpr char PWGKEYSheetCollate[] = "SheetCollate";
inline constexpr char PWGKEYSides[] = "Sides";
inline constexpr char PWGKEYNumberUp[] = "NumberUp";
inline constexpr char PWGKEYImpositionTemplate[] = "ImpositionTemplate";
inline constexpr char PWGKEYSheetsPerSubset[] = "SheetsPerSubset";
inline constexpr char PWGKEYScalingFactor[] = "ScalingFactor";
inline constexpr char PWGKEYScalingFactorX[] = "ScalingFactorX";
inline constexpr char PWGKEYScalingFactorY[] = "ScalingFactorY";
inline constexpr char PWGKEYCoverFront[] = "CoverFront";
inline constexpr char PWGKEYCoverBack[] = "CoverBack";
inline constexpr char PWGKEYCoverCol[] = "CoverCol";
inline constexpr char PWGKEYCoverType[] = "CoverType";
inline constexpr char PWGKEYMediaCol[] = "MediaCol";
inline constexpr char PWGKEYMediaSizeName[] = "MediaSizeName";
inline constexpr char PWGKEYMediaLocations[] = "MediaLocations";
inline constexpr char PWGKEYMediaLocation[] = "MediaLocation";
inline constexpr char PWGKEYMediaType[] = "MediaType";
inline constexpr char PWGKEYFinishings[] = "Finishings";
inline constexpr char PWGKEYFinishing[] = "Finishing";
inline constexpr char PWGVALUEBookletMaker[] = "BookletMaker";
inline constexpr char PWGVALUEBookletFold[] = "BookletFold";

// Builds the ticket for `opt` into `pwg` (replacing what it held). A centre-stapled booklet
// loses its staple and every other stapled job is collated, in the record itself. Reads
// Dire_Flag for the staple and punch positions of 2-up jobs. Returns nonzero: the ticket is
// to be written.
//
// The record's enumerated fields hold row positions of their tables; a value outside its
// table is read as the table's first row, never past the table's end.
int kdMakePWG(std::string& pwg, LPKD_OPTION_T opt);
