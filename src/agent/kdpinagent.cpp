// SPDX-License-Identifier: Apache-2.0
// kdpinagent: the desktop's side of secure printing. Started with the graphical session, it
// watches this computer's scheduler and every print server that its queues send jobs to, and
// shows the user's jobs that wait for their secure-print PIN in one window: the jobs, each
// with a tick, and the PIN typed twice, masked; "Print" answers the ticked jobs with that PIN
// as kdrelease does (the same function), "Cancel job" cancels them, "Later" asks again in ten
// minutes. One window rather than one per job: twenty jobs sent at once are answered with one
// PIN typed twice, not twenty windows stacked on one spot that each ask for it twice, and a
// job that comes while the window is open joins it.
//
// The watching, the job list, the PIN rule and the answer are units of their own
// (job_watch.h, pin_agent.h, held_jobs.h); this file is the Qt layer over them, and the
// program's way in and out: it waits for a display before Qt needs one, and leaves through
// the same path (the watches destroyed, their subscriptions with them) on SIGTERM, SIGINT,
// SIGHUP and when Qt ends the program because the display went; then it starts again and
// waits for the display to come back.
//
// The PIN goes from the window's fields into a kd::Secret (a fixed buffer cleared when it
// goes), and the fields' own text is overwritten in place and dropped before anything is sent.
// It is never written to a file, an argument list or an environment. What Qt and libcups keep
// beyond that is said in the manual page.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/agent_texts.h"
#include "agent/job_watch.h"
#include "agent/pin_agent.h"
#include "agent/session.h"
#include "core/held_jobs.h"
#include "core/report.h"
#include "core/secret_input.h"
#include "core/version.h"

namespace {

using kd::Text;
using Clock = std::chrono::steady_clock;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // no display came: the session's unit (Restart=on-failure)
                                // starts the agent again
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: kdpinagent\n"
    "       kdpinagent --help | --version\n"
    "\n"
    "Started with the graphical session: shows your print jobs that wait for their\n"
    "secure-print PIN, on this computer's scheduler and on the print servers that its\n"
    "queues send jobs to, in a window that asks for the PIN (twice) and answers them.\n"
    "It runs until the session ends (SIGTERM), and waits for a display when it starts\n"
    "before there is one.\n";

kd::Language g_language = kd::Language::kEn;

QString words(Text id) {
    const std::string_view t = kd::text(id, g_language);
    return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

// A label's text without its colon, as a column's heading.
QString heading(Text id) {
    QString t = words(id).trimmed();
    while (t.endsWith(':') || t.endsWith(QChar(0xff1a)) || t.endsWith(' ')) t.chop(1);
    return t;
}

// How the user is told which server: its name, or "this computer" for the local socket.
QString shownName(const kd::PrintServer& server) {
    const std::string name = kd::serverShown(server, cupsServer(), ippPort());
    return name.empty() ? words(Text::kThisComputer) : QString::fromStdString(name);
}

// Moves what the user typed into `secret` and clears the field: the field's text buffer is
// overwritten where it lies (text() shares it), then the text and its undo history are
// dropped (setText).
void takeField(QLineEdit* field, kd::Secret& secret) {
    const QString typed = field->text();
    for (QChar c : typed) secret.add(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '\x80');
    if (!typed.isEmpty()) {
        ::explicit_bzero(const_cast<QChar*>(typed.constData()),
                         static_cast<std::size_t>(typed.size()) * sizeof(QChar));
    }
    field->setText(QString());
}

void clearField(QLineEdit* field) {
    kd::Secret discarded;
    takeField(field, discarded);
}

QLineEdit* maskedField(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    // Room to show "more than 24 digits" rather than to stop the typing silently.
    field->setMaxLength(64);
    return field;
}

// The logins of the print servers that asked who answers, kept in memory for the session.
// libcups asks through the password callback of the thread that sends (the window's): the
// first time for a request, the kept password; after that the server refused it, and the
// user is asked again.
class Logins {
  public:
    // Before each request to `server`; `shown` is how the user knows it.
    void begin(const std::string& server, const QString& shown) {
        server_ = server;
        shown_ = shown;
        tries_ = 0;
    }
    // The password callback of libcups.
    static const char* ask(const char* /*prompt*/, http_t* /*http*/, const char* /*method*/,
                           const char* /*resource*/, void* data) {
        return static_cast<Logins*>(data)->answer();
    }

  private:
    const char* answer() {
        std::unique_ptr<kd::Secret>& kept = kept_[server_];
        if (++tries_ == 1 && kept && kept->len > 0)
            return kept->c_str();
        if (tries_ > 3)
            return nullptr;
        if (!kept)
            kept = std::make_unique<kd::Secret>(kd::Secret::kMaxRoom);
        kept->clear();
        if (!askUser(*kept, tries_ > 1 || kept_asked_.count(server_) > 0))
            return nullptr;
        kept_asked_[server_] = true;
        return kept->len > 0 && !kept->overflow ? kept->c_str() : nullptr;
    }

    bool askUser(kd::Secret& into, bool again) {
        QDialog dialog;
        dialog.setWindowTitle(words(Text::kLoginTitle));
        auto* layout = new QVBoxLayout(&dialog);
        auto* say = new QLabel(
            words(Text::kLoginText).arg(shown_).arg(QString::fromUtf8(cupsUser())), &dialog);
        say->setTextFormat(Qt::PlainText);
        say->setWordWrap(true);
        layout->addWidget(say);
        if (again) {
            auto* refused = new QLabel(words(Text::kLoginAgain), &dialog);
            refused->setStyleSheet("color: #b00020");
            layout->addWidget(refused);
        }
        auto* form = new QFormLayout;
        QLineEdit* field = maskedField(&dialog);
        field->setMaxLength(static_cast<int>(kd::Secret::kMaxRoom));
        form->addRow(words(Text::kPassword), field);
        layout->addLayout(form);
        auto* buttons = new QHBoxLayout;
        auto* cancel = new QPushButton(words(Text::kCancel), &dialog);
        auto* ok = new QPushButton(words(Text::kOk), &dialog);
        ok->setDefault(true);
        buttons->addStretch();
        buttons->addWidget(cancel);
        buttons->addWidget(ok);
        layout->addLayout(buttons);
        dialog.setMinimumWidth(420);
        QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
        QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
        const bool given = dialog.exec() == QDialog::Accepted;
        takeField(field, into);
        if (!given)
            into.clear();
        return given;
    }

    std::string server_;
    QString shown_;
    int tries_ = 0;
    std::map<std::string, std::unique_ptr<kd::Secret>> kept_;
    std::map<std::string, bool> kept_asked_;
};

// A connection to a job's server for one request, made here rather than left to libcups'
// default one: a server that cannot be reached is then told as such, and a request meant for
// a print server never goes to this computer's scheduler instead. (libcups keeps the default
// connection's server, cupsServer(), for this computer's scheduler.)
class Connection {
  public:
    explicit Connection(const kd::PrintServer& server) {
        const bool local = server.local();
        http_ = httpConnect2(
            local ? cupsServer() : server.host.c_str(), local ? ippPort() : server.port, nullptr,
            AF_UNSPEC,
            local ? cupsEncryption()
                  : (server.encrypted ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED),
            1, 10000, nullptr);
    }
    ~Connection() { httpClose(http_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    http_t* get() const { return http_; }
    // Whether the last request got through (the connection made, and unbroken).
    bool reached() const { return http_ != nullptr && httpError(http_) == 0; }

  private:
    http_t* http_ = nullptr;
};

class Agent;

// The window of the user's jobs that wait for their PIN: one list, one PIN typed twice.
class PinWindow : public QDialog {
  public:
    explicit PinWindow(Agent& agent);

    // A job that waits (again): shown and ticked.
    void addJob(const kd::JobKey& key, const kd::PrintServer& server, const kd::HeldJob& job);
    // The job no longer waits: it goes, once a request the window is sending has returned
    // (the login window's event loop may bring the news while the window is still in it).
    void removeJob(const kd::JobKey& key);
    // The window has no job left and goes (or went).
    bool finished() const { return finished_; }

  protected:
    // Closing the window is "Later", for every job in it.
    void reject() override;

  private:
    struct Row {
        kd::PrintServer server;
        kd::HeldJob job;
        QTreeWidgetItem* item = nullptr;
    };

    void print();
    void cancelJobs();
    // The jobs the buttons act on: the ticked ones (the only one, when there is one).
    std::vector<kd::JobKey> ticked() const;
    void drop(const kd::JobKey& key);
    // The title, the explanation and the ticks after the list changed; the window goes when
    // the list is empty and nothing is being sent.
    void refresh();
    void showProblems(const QStringList& lines);
    QString documentOf(const kd::HeldJob& job) const;
    // Why the job of `row` was not answered or cancelled (`not_done` says which), in the
    // agent's words, also written to standard error: the server's refusal, or that it could not
    // be reached.
    QString refusalLine(const kd::JobKey& key, const Row& row, Text why, Text not_done) const;
    void setBusy(bool busy);

    Agent& agent_;
    QLabel* explanation_;
    QTreeWidget* list_;
    QLineEdit* pin_;
    QLineEdit* again_;
    QLabel* problem_;
    std::map<kd::JobKey, Row> rows_;
    std::set<kd::JobKey> gone_while_busy_;
    bool busy_ = false;
    bool finished_ = false;
};

class Agent;
// For the way out that Qt takes when the display goes, which may come in another thread: the
// agent, the lock over its watches, and whether the agent is leaving (then what the watches
// still report is dropped).
Agent* g_agent = nullptr;
std::recursive_mutex g_watches;
std::atomic<bool> g_leaving{false};

class Agent {
  public:
    explicit Agent(std::string user) : user_(std::move(user)) {
        cupsSetPasswordCB2(Logins::ask, &logins_);
        later_.setSingleShot(true);
        QObject::connect(&later_, &QTimer::timeout, [this] { apply(board_.due(Clock::now())); });
        local_ = std::make_unique<kd::ServerWatch>(kd::PrintServer{}, user_, reports());
        g_agent = this;
    }
    ~Agent() {
        stopWatching();
        g_agent = nullptr;
    }
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Every way out comes here: the watches go, and their subscriptions with them.
    void stopWatching() {
        std::lock_guard<std::recursive_mutex> lock(g_watches);
        stopWatchingLocked();
    }
    void stopWatchingLocked() {
        // All at once: each cancels its subscription, within a bound.
        for (auto& remote : remotes_) remote->stop();
        if (local_)
            local_->stop();
        remotes_.clear();
        local_.reset();
    }

    const std::string& user() const { return user_; }
    Logins& logins() { return logins_; }

    // From the window: the job was answered or cancelled; the jobs were put off.
    void answered(const kd::JobKey& key) { board_.answered(key, Clock::now()); }
    void later(const std::vector<kd::JobKey>& keys) {
        for (const kd::JobKey& key : keys) board_.later(key, Clock::now());
        armLater();
    }

    // Tells the user `text` about `server` in a small window, once until `forgetNotice`.
    void notice(const std::string& key, const QString& text) {
        if (notices_.count(key) > 0)
            return;
        auto* dialog = new QDialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAttribute(Qt::WA_ShowWithoutActivating);
        dialog->setWindowTitle(words(Text::kNoticeTitle));
        auto* layout = new QVBoxLayout(dialog);
        auto* say = new QLabel(text, dialog);
        say->setTextFormat(Qt::PlainText);
        say->setWordWrap(true);
        layout->addWidget(say);
        auto* buttons = new QHBoxLayout;
        auto* close = new QPushButton(words(Text::kClose), dialog);
        buttons->addStretch();
        buttons->addWidget(close);
        layout->addLayout(buttons);
        dialog->setMinimumWidth(420);
        QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
        notices_[key] = dialog;
        dialog->show();
        std::fprintf(stderr, "kdpinagent: %s\n", text.toLocal8Bit().constData());
    }
    void forgetNotice(const std::string& key) {
        auto at = notices_.find(key);
        if (at == notices_.end())
            return;
        if (at->second)
            at->second->close();
        notices_.erase(at);
    }

  private:
    // A server that does not answer for this long is told about (a restart of this computer's
    // scheduler is over well before).
    static constexpr std::chrono::seconds kAwayNotice{30};

    kd::ServerWatch::Reports reports() {
        kd::ServerWatch::Reports r;
        // Called in the watches' threads: the work is queued to the window's thread.
        r.jobs = [this](const kd::PrintServer& server, std::vector<kd::HeldJob> jobs) {
            QMetaObject::invokeMethod(
                qApp,
                [this, server, jobs = std::move(jobs)] {
                    if (g_leaving)
                        return;
                    answers(server);
                    apply(board_.update(server.name(), jobs, Clock::now()));
                },
                Qt::QueuedConnection);
        };
        // A job of this computer's scheduler changed: it may be on its way to a print server,
        // whose watch then lists at the quick pace until the job is held or done there.
        r.local_jobs_changed = [this] {
            QMetaObject::invokeMethod(
                qApp,
                [this] {
                    if (g_leaving)
                        return;
                    std::lock_guard<std::recursive_mutex> lock(g_watches);
                    for (auto& remote : remotes_) remote->hurry(kd::PullPace{}.on_its_way);
                },
                Qt::QueuedConnection);
        };
        r.way = [](const kd::PrintServer& server, kd::WatchWay way, const std::string& why) {
            if (why.empty())
                return;
            const std::string name = server.local() ? "this computer's scheduler" : server.name();
            std::fprintf(stderr, "kdpinagent: %s: %s; %s\n", name.c_str(), why.c_str(),
                         way == kd::WatchWay::kPulled   ? "asking it for events every second"
                         : way == kd::WatchWay::kDirect ? "listing the jobs every 1.5 seconds"
                                                        : "listing the jobs every second");
        };
        r.relay_servers = [this](std::vector<kd::PrintServer> servers) {
            QMetaObject::invokeMethod(
                qApp,
                [this, servers = std::move(servers)] {
                    if (!g_leaving)
                        watchServers(servers);
                },
                Qt::QueuedConnection);
        };
        r.trouble = [this](const kd::PrintServer& server, const std::string& why) {
            const std::string name = server.local() ? "this computer's scheduler" : server.name();
            std::fprintf(stderr, "kdpinagent: %s: %s; trying again\n", name.c_str(), why.c_str());
            QMetaObject::invokeMethod(
                qApp, [this, server] { away(server); }, Qt::QueuedConnection);
        };
        return r;
    }

    // The server did not answer: told once, if it stays away.
    void away(const kd::PrintServer& server) {
        const std::string key = "away " + server.name();
        if (away_.count(key) > 0)
            return;
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, [this, server, key] {
            notice(key, words(Text::kServerAway).arg(shownName(server)));
        });
        timer->start(std::chrono::milliseconds(kAwayNotice).count());
        away_[key] = std::move(timer);
    }
    void answers(const kd::PrintServer& server) {
        const std::string key = "away " + server.name();
        away_.erase(key);
        forgetNotice(key);
    }

    // Watches exactly `servers` besides this computer's scheduler.
    void watchServers(const std::vector<kd::PrintServer>& servers) {
        std::lock_guard<std::recursive_mutex> lock(g_watches);
        for (auto it = remotes_.begin(); it != remotes_.end();) {
            const kd::PrintServer& s = (*it)->server();
            if (std::find(servers.begin(), servers.end(), s) == servers.end()) {
                apply(board_.forget(s.name()));
                answers(s);
                it = remotes_.erase(it);
            } else {
                ++it;
            }
        }
        for (const kd::PrintServer& s : servers) {
            const bool watched = std::any_of(remotes_.begin(), remotes_.end(),
                                             [&](const auto& w) { return w->server() == s; });
            if (!watched)
                remotes_.push_back(std::make_unique<kd::ServerWatch>(s, user_, reports()));
        }
    }

    kd::PrintServer serverNamed(const std::string& name) const {
        std::lock_guard<std::recursive_mutex> lock(g_watches);
        for (const auto& w : remotes_) {
            if (w->server().name() == name)
                return w->server();
        }
        return {};
    }

    void apply(const kd::JobBoard::Changes& changes) {
        if (window_ && !window_->finished()) {
            for (const kd::JobKey& key : changes.close) window_->removeJob(key);
        }
        if (!changes.open.empty()) {
            if (!window_ || window_->finished())
                window_ = new PinWindow(*this);
            for (const auto& [key, job] : changes.open)
                window_->addJob(key, serverNamed(key.server), job);
            window_->show();
            window_->raise();
            window_->activateWindow();
        }
        armLater();
    }

    void armLater() {
        if (const auto next = board_.nextDue()) {
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now());
            later_.start(static_cast<int>(std::max<long long>(0, wait.count())));
        }
    }

    const std::string user_;
    Logins logins_;
    kd::JobBoard board_;
    QPointer<PinWindow> window_;
    QTimer later_;
    std::map<std::string, std::unique_ptr<QTimer>> away_;
    std::map<std::string, QPointer<QDialog>> notices_;
    std::unique_ptr<kd::ServerWatch> local_;
    std::vector<std::unique_ptr<kd::ServerWatch>> remotes_;
};

PinWindow::PinWindow(Agent& agent) : agent_(agent) {
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    explanation_ = new QLabel(this);
    explanation_->setWordWrap(true);
    layout->addWidget(explanation_);

    list_ = new QTreeWidget(this);
    list_->setColumnCount(3);
    list_->setHeaderLabels(
        {heading(Text::kDocument), heading(Text::kPrinter), heading(Text::kServer)});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);  // Tab goes from field to field, as in a form
    list_->header()->setStretchLastSection(true);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    list_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    layout->addWidget(list_);

    auto* form = new QFormLayout;
    pin_ = maskedField(this);
    again_ = maskedField(this);
    form->addRow(words(Text::kPin), pin_);
    form->addRow(words(Text::kPinAgain), again_);
    layout->addLayout(form);

    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    problem_->setStyleSheet("color: #b00020");
    problem_->setTextFormat(Qt::PlainText);
    problem_->hide();
    layout->addWidget(problem_);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(words(Text::kCancelJob), this);
    auto* later = new QPushButton(words(Text::kLater), this);
    auto* print_button = new QPushButton(words(Text::kPrint), this);
    cancel->setAutoDefault(false);
    later->setAutoDefault(false);
    print_button->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(later);
    buttons->addWidget(print_button);
    layout->addLayout(buttons);

    connect(print_button, &QPushButton::clicked, this, [this] { print(); });
    connect(cancel, &QPushButton::clicked, this, [this] { cancelJobs(); });
    connect(later, &QPushButton::clicked, this, [this] { reject(); });
    setMinimumWidth(520);
    pin_->setFocus();
}

QString PinWindow::documentOf(const kd::HeldJob& job) const {
    return job.title.empty() ? words(Text::kJobNumber).arg(job.id)
                             : QString::fromStdString(job.title);
}

void PinWindow::addJob(const kd::JobKey& key, const kd::PrintServer& server,
                       const kd::HeldJob& job) {
    gone_while_busy_.erase(key);
    Row& row = rows_[key];
    row.server = server;
    row.job = job;
    if (row.item == nullptr) {
        row.item = new QTreeWidgetItem(list_);
        row.item->setCheckState(0, Qt::Checked);
    }
    row.item->setText(0, documentOf(job));
    row.item->setText(1, QString::fromStdString(job.queue));
    row.item->setText(2, shownName(server));
    row.item->setDisabled(false);
    refresh();
}

void PinWindow::removeJob(const kd::JobKey& key) {
    auto at = rows_.find(key);
    if (at == rows_.end())
        return;
    if (busy_) {
        gone_while_busy_.insert(key);
        at->second.item->setDisabled(true);
        return;
    }
    drop(key);
    refresh();
}

void PinWindow::drop(const kd::JobKey& key) {
    auto at = rows_.find(key);
    if (at == rows_.end())
        return;
    delete at->second.item;
    rows_.erase(at);
}

void PinWindow::refresh() {
    if (rows_.empty()) {
        if (!busy_ && !finished_) {
            finished_ = true;
            clearField(pin_);
            clearField(again_);
            hide();
            deleteLater();
        }
        return;
    }
    const bool one = rows_.size() == 1;
    const Row& first = rows_.begin()->second;
    setWindowTitle(words(Text::kWindowTitle) + QStringLiteral(" \u2013 ") +
                   (one ? documentOf(first.job)
                        : words(Text::kWindowTitleMany).arg(static_cast<int>(rows_.size()))));
    explanation_->setText(words(one ? Text::kExplanation : Text::kExplanationMany));
    // One job needs no tick; the list shows several jobs at once, up to a screenful.
    for (auto& [key, row] : rows_) {
        if (one) {
            row.item->setData(0, Qt::CheckStateRole, QVariant());
        } else if (!row.item->data(0, Qt::CheckStateRole).isValid()) {
            row.item->setCheckState(0, Qt::Checked);
        }
    }
    const int row_height = std::max(list_->sizeHintForRow(0), 18);
    const int shown = std::min<int>(static_cast<int>(rows_.size()), 12);
    list_->setFixedHeight(list_->header()->sizeHint().height() + row_height * shown + 6);
    adjustSize();
}

std::vector<kd::JobKey> PinWindow::ticked() const {
    std::vector<kd::JobKey> keys;
    for (const auto& [key, row] : rows_) {
        if (gone_while_busy_.count(key) > 0)
            continue;
        const QVariant tick = row.item->data(0, Qt::CheckStateRole);
        if (rows_.size() == 1 || !tick.isValid() || tick.toInt() == Qt::Checked)
            keys.push_back(key);
    }
    return keys;
}

void PinWindow::setBusy(bool busy) {
    busy_ = busy;
    setEnabled(!busy);
    if (!busy) {
        for (const kd::JobKey& key : gone_while_busy_) drop(key);
        gone_while_busy_.clear();
    }
}

void PinWindow::reject() {
    std::vector<kd::JobKey> keys;
    for (const auto& [key, row] : rows_) keys.push_back(key);
    agent_.later(keys);
    rows_.clear();
    list_->clear();
    refresh();
}

void PinWindow::showProblems(const QStringList& lines) {
    if (lines.isEmpty()) {
        problem_->hide();
        return;
    }
    problem_->setText(lines.join('\n'));
    problem_->show();
    adjustSize();  // room for the message, without squeezing the rows
    pin_->setFocus();
}

void PinWindow::print() {
    kd::Secret pin, again;
    takeField(pin_, pin);
    takeField(again_, again);
    if (const auto problem = kd::pinEntryProblem(pin, again)) {
        showProblems({words(*problem)});
        return;
    }
    const std::vector<kd::JobKey> keys = ticked();
    if (keys.empty()) {
        showProblems({words(Text::kNoneTicked)});
        return;
    }
    QStringList problems;
    std::set<std::string> unreachable;
    setBusy(true);
    for (const kd::JobKey& key : keys) {
        const auto at = rows_.find(key);
        if (at == rows_.end())
            continue;
        const Row row = at->second;
        // The other jobs of a server that cannot be reached would only say it again.
        if (unreachable.count(key.server) > 0)
            continue;
        agent_.logins().begin(row.server.name(), shownName(row.server));
        const Connection connection(row.server);
        kd::ReleaseOutcome outcome;
        if (connection.get() != nullptr)
            outcome = kd::releaseJob(connection.get(), key.id, agent_.user(), pin);
        if (outcome.kind == kd::ReleaseOutcome::Kind::kReleased) {
            agent_.answered(key);
            gone_while_busy_.insert(key);
            continue;
        }
        const Text why =
            kd::refusalText(kd::Request::kAnswer, outcome.status, connection.reached());
        problems << refusalLine(key, row, why, Text::kNotTaken);
        if (why == Text::kCannotReach)
            unreachable.insert(key.server);
    }
    pin.clear();
    setBusy(false);
    refresh();
    if (!rows_.empty())
        showProblems(problems);
}

QString PinWindow::refusalLine(const kd::JobKey& key, const Row& row, Text why,
                               Text not_done) const {
    QString line =
        words(why).arg(why == Text::kCannotReach ? shownName(row.server)
                                                 : QString::fromUtf8(cupsLastErrorString()));
    if (why != Text::kCannotReach)
        line = words(not_done) + ' ' + line;
    if (rows_.size() > 1)
        line = documentOf(row.job) + QStringLiteral(": ") + line;
    std::fprintf(stderr, "kdpinagent: job %d: %s\n", key.id, line.toLocal8Bit().constData());
    return line;
}

void PinWindow::cancelJobs() {
    clearField(pin_);
    clearField(again_);
    const std::vector<kd::JobKey> keys = ticked();
    if (keys.empty()) {
        showProblems({words(Text::kNoneTicked)});
        return;
    }
    QStringList problems;
    setBusy(true);
    for (const kd::JobKey& key : keys) {
        const auto at = rows_.find(key);
        if (at == rows_.end())
            continue;
        const Row row = at->second;
        agent_.logins().begin(row.server.name(), shownName(row.server));
        const Connection connection(row.server);
        ipp_status_t status = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
        if (connection.get() != nullptr) {
            if (kd::cancelJob(connection.get(), key.id, agent_.user()).empty()) {
                agent_.answered(key);
                gone_while_busy_.insert(key);
                continue;
            }
            status = cupsLastError();
        }
        const Text why = kd::refusalText(kd::Request::kCancel, status, connection.reached());
        problems << refusalLine(key, row, why, Text::kNotCancelled);
    }
    setBusy(false);
    refresh();
    if (!rows_.empty())
        showProblems(problems);
}

// Whether the display that Qt will use answers (Qt aborts when none does); the connection
// that found it open in `connection`, to close once Qt has its own.
// Qt's Wayland platform plugin is libqwayland-generic.so in Debian 12's Qt 6.4 and
// libqwayland.so in newer ones (sid's Qt 6.11).
bool displayReachable(int* connection) {
    const QString platforms = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/";
    bool wayland_plugin = false;
    for (const char* name : {"libqwayland.so", "libqwayland-generic.so"}) {
        if (::access((platforms + name).toLocal8Bit().constData(), R_OK) == 0)
            wayland_plugin = true;
    }
    return kd::displayAnswers(kd::displaySetting(wayland_plugin), connection);
}

// Waits for a display, with pauses from a quarter of a second up to five seconds, for at most
// two minutes: at login the agent may start before the compositor's socket exists. A stop
// signal (g_stop_pipe) ends the wait.
enum class Wait { kDisplay, kNone, kStopped };
Wait waitForDisplay(int stop_fd, int* connection) {
    constexpr auto kBound = std::chrono::minutes(2);
    const auto deadline = Clock::now() + kBound;
    std::chrono::milliseconds pause(250);
    bool said = false;
    while (!displayReachable(connection)) {
        if (Clock::now() >= deadline)
            return Wait::kNone;
        if (!said) {
            std::fprintf(stderr, "kdpinagent: no display yet; waiting for one\n");
            said = true;
        }
        pollfd stop{stop_fd, POLLIN, 0};
        if (::poll(&stop, stop_fd >= 0 ? 1 : 0, static_cast<int>(pause.count())) > 0)
            return Wait::kStopped;
        pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::seconds(5));
    }
    return Wait::kDisplay;
}

// SIGTERM (the session ends), SIGINT and SIGHUP end the event loop through a pipe, so that
// the agent leaves by the same path as always.
int g_stop_pipe[2] = {-1, -1};

void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stop_pipe[1], &byte, 1);
}

bool catchStopSignals() {
    if (::pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    return true;
}

// Qt ends the program when the display goes: exit(1) after the X server went, _exit() after
// the Wayland compositor did, each after a warning of its own. The watches are stopped on
// that way out too: on the warning (whatever thread Qt gives it in), and at exit. Then the
// agent starts again in the same process (the same pid, for the session's unit too) and waits
// for the display to come back, as a compositor that crashed and restarts does; a display
// that went kMostRestarts times within kRestartsCount is given up on (Qt's own status then).
QtMessageHandler g_qt_messages = nullptr;
constexpr int kMostRestarts = 5;
constexpr auto kRestartsCount = std::chrono::minutes(10);
constexpr std::string_view kRestartsVariable = "KDPINAGENT_RESTARTS";
char** g_argv = nullptr;
Clock::time_point g_started;

// The agent's program again, with one more start in the environment (a copy: other threads
// may read the environment meanwhile). Returns only when it cannot.
void startAgain() {
    const char* before = std::getenv(std::string(kRestartsVariable).c_str());
    int restarts = before != nullptr ? std::atoi(before) : 0;
    if (Clock::now() - g_started > kRestartsCount)
        restarts = 0;
    if (restarts >= kMostRestarts || g_argv == nullptr) {
        std::fprintf(stderr, "kdpinagent: started %d times without a display that stays; leaving\n",
                     restarts + 1);
        return;
    }
    std::vector<std::string> kept;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry = *e;
        if (!(entry.starts_with(kRestartsVariable) && entry.size() > kRestartsVariable.size() &&
              entry[kRestartsVariable.size()] == '='))
            kept.emplace_back(entry);
    }
    kept.push_back(std::string(kRestartsVariable) + "=" + std::to_string(restarts + 1));
    std::vector<char*> env;
    for (std::string& e : kept) env.push_back(e.data());
    env.push_back(nullptr);
    std::fprintf(stderr, "kdpinagent: starting again, to wait for the display\n");
    ::execve("/proc/self/exe", g_argv, env.data());
    std::fprintf(stderr, "kdpinagent: cannot start again: %s\n", std::strerror(errno));
}

// Once; Qt's threads that find the display gone at the same time wait here until it is done,
// as the first of them to return from the warning ends the process.
std::once_flag g_left;

void leaveWithoutTheDisplay() {
    std::call_once(g_left, [] {
        g_leaving = true;
        std::lock_guard<std::recursive_mutex> lock(g_watches);
        if (g_agent != nullptr) {
            g_agent->stopWatchingLocked();
            std::fprintf(stderr, "kdpinagent: the display went; watches stopped\n");
            startAgain();
        }
    });
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (g_qt_messages != nullptr)
        g_qt_messages(type, context, text);
    if (text.startsWith(QLatin1String("The Wayland connection")) ||
        text.startsWith(QLatin1String("The X11 connection broke")))
        leaveWithoutTheDisplay();
    // The display answered the probe but not Qt (a server still starting, or resetting): Qt
    // aborts next; the agent waits for the display again instead, as after losing it.
    if (type == QtFatalMsg && g_agent == nullptr &&
        text.contains(QLatin1String("no Qt platform plugin could be initialized"))) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        startAgain();
    }
}

void stopWatchingAtExit() {
    if (g_agent != nullptr)
        leaveWithoutTheDisplay();
}

// Qt's own texts (a field's context menu) in the agent's language, from Qt's translations.
void translateQt(QApplication& app, QTranslator& translator) {
    if (g_language == kd::Language::kEn)
        return;
    const QString name = QString::fromUtf8(kd::localeName(g_language).data());
    QLocale::setDefault(QLocale(name));
    if (translator.load(QStringLiteral("qtbase_") + name,
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&translator);
}

}  // namespace

int main(int argc, char* argv[]) {
    g_argv = argv;
    g_started = Clock::now();
    if (argc > 1) {
        const std::string_view arg = argv[1];
        if (argc == 2 && (arg == "--help" || arg == "-h")) {
            kd::writeAll(STDOUT_FILENO, kUsage);
            return kExitOk;
        }
        if (argc == 2 && arg == "--version") {
            kd::writeAll(STDOUT_FILENO, kd::versionLine("kdpinagent"));
            return kExitOk;
        }
        kd::tellUser("kdpinagent", "unexpected argument; see kdpinagent --help");
        return kExitUsage;
    }
    // No core dump of a process that holds PINs and passwords, and no other process of the
    // user may read its memory through ptrace.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // One agent per user and display: the autostart entry and the session's unit may both
    // start it.
    if (!kd::takeSessionLock(kd::sessionLockPath(kd::displaySetting(false)))) {
        std::fprintf(stderr, "kdpinagent: already running in this session\n");
        return kExitOk;
    }
    if (!catchStopSignals())
        std::fprintf(stderr, "kdpinagent: cannot catch SIGTERM: %s\n", std::strerror(errno));
    int probe = -1;  // the connection that found the display, closed once Qt has its own
    switch (waitForDisplay(g_stop_pipe[0], &probe)) {
    case Wait::kDisplay:
        break;
    case Wait::kStopped:
        return kExitOk;
    case Wait::kNone:
        std::fprintf(stderr, "kdpinagent: no display came within two minutes; leaving\n");
        return kExitFailed;
    }
    g_language = kd::userLanguage();

    g_qt_messages = qInstallMessageHandler(onQtMessage);
    QApplication app(argc, argv);
    if (probe >= 0)
        ::close(probe);
    QApplication::setApplicationName("kdpinagent");
    QApplication::setDesktopFileName("kdpinagent");
    QApplication::setQuitOnLastWindowClosed(false);
    QTranslator qt_texts;
    translateQt(app, qt_texts);
    std::unique_ptr<QSocketNotifier> stop;
    if (g_stop_pipe[0] >= 0) {
        stop = std::make_unique<QSocketNotifier>(g_stop_pipe[0], QSocketNotifier::Read);
        QObject::connect(stop.get(), &QSocketNotifier::activated, &app,
                         [] { QApplication::quit(); });
    }

    Agent agent(cupsUser());
    std::atexit(stopWatchingAtExit);
    const int status = app.exec();
    return status == 0 ? kExitOk : kExitFailed;
}
