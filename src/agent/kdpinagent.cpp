// SPDX-License-Identifier: Apache-2.0
// kdpinagent: the desktop's side of secure printing. Started with the graphical session, it
// watches this computer's scheduler and every print server that its queues send jobs to, and
// opens a window for each of the user's jobs that waits for its secure-print PIN: the PIN
// typed twice, masked, then "Print" answers the job as kdrelease does (the same function),
// "Cancel job" cancels it, "Later" asks again in ten minutes.
//
// The watching, the job list, the PIN rule and the answer are units of their own
// (job_watch.h, pin_agent.h, held_jobs.h); this file is the Qt layer over them.
//
// The PIN goes from the window's fields into a kd::Secret (a fixed buffer cleared when it
// goes), and the fields' own text is overwritten in place and dropped before anything is sent.
// It is never written to a file, an argument list or an environment. What Qt and libcups keep
// beyond that is said in the manual page.
#include <sys/prctl.h>

#include <QApplication>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_texts.h"
#include "agent/job_watch.h"
#include "agent/pin_agent.h"
#include "core/held_jobs.h"
#include "core/secret_input.h"

namespace {

using kd::Text;
using Clock = std::chrono::steady_clock;

kd::Language g_language = kd::Language::kEn;

QString words(Text id) {
    const std::string_view t = kd::text(id, g_language);
    return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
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
    // Before each request to `server` (its name).
    void begin(const std::string& server) {
        server_ = server;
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
        auto* say = new QLabel(words(Text::kLoginText)
                                   .arg(QString::fromStdString(server_))
                                   .arg(QString::fromUtf8(cupsUser())),
                               &dialog);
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
    int tries_ = 0;
    std::map<std::string, std::unique_ptr<kd::Secret>> kept_;
    std::map<std::string, bool> kept_asked_;
};

class Agent;

// The window of one job that waits for its PIN.
class PinWindow : public QDialog {
  public:
    PinWindow(Agent& agent, kd::PrintServer server, kd::JobKey key, const kd::HeldJob& job);

    // The job no longer waits: the window goes, once a request it is sending has returned
    // (the login window's event loop may bring the news while the window is still in it).
    void closeSoon() {
        if (busy_) {
            close_when_done_ = true;
        } else {
            deleteLater();
        }
    }

  protected:
    // Closing the window is "Later".
    void reject() override;

  private:
    void print();
    void cancelJob();
    void showProblem(const QString& what);
    // Before and after a request to the job's server; false when the window is to go.
    void beginRequest();
    bool endRequest();

    Agent& agent_;
    const kd::PrintServer server_;
    const kd::JobKey key_;
    QLineEdit* pin_;
    QLineEdit* again_;
    QLabel* problem_;
    bool busy_ = false;
    bool close_when_done_ = false;
};

class Agent {
  public:
    explicit Agent(std::string user) : user_(std::move(user)) {
        cupsSetPasswordCB2(Logins::ask, &logins_);
        later_.setSingleShot(true);
        QObject::connect(&later_, &QTimer::timeout, [this] { apply(board_.due(Clock::now())); });
        local_ = std::make_unique<kd::ServerWatch>(kd::PrintServer{}, user_, reports());
    }
    ~Agent() {
        // All at once: each cancels its subscription, within a bound.
        for (auto& remote : remotes_) remote->stop();
        local_->stop();
        remotes_.clear();
        local_.reset();
    }

    const std::string& user() const { return user_; }
    Logins& logins() { return logins_; }

    // From a window: the job was answered or cancelled, or put off.
    void answered(const kd::JobKey& key) {
        board_.answered(key, Clock::now());
        windows_.erase(key);
    }
    void later(const kd::JobKey& key) {
        board_.later(key, Clock::now());
        windows_.erase(key);
        armLater();
    }

  private:
    kd::ServerWatch::Reports reports() {
        kd::ServerWatch::Reports r;
        // Called in the watches' threads: the work is queued to the window's thread.
        r.jobs = [this](const kd::PrintServer& server, std::vector<kd::HeldJob> jobs) {
            QMetaObject::invokeMethod(
                qApp,
                [this, server, jobs = std::move(jobs)] {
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
                    for (auto& remote : remotes_) remote->hurry(kd::PullPace{}.on_its_way);
                },
                Qt::QueuedConnection);
        };
        r.way = [](const kd::PrintServer& server, kd::WatchWay way, const std::string& why) {
            if (why.empty())
                return;
            const std::string name = server.local() ? "this computer's scheduler" : server.name();
            std::fprintf(stderr, "kdpinagent: %s: %s; %s\n", name.c_str(), why.c_str(),
                         way == kd::WatchWay::kPulled ? "asking it for events every second"
                                                      : "listing the jobs every second");
        };
        r.relay_servers = [this](std::vector<kd::PrintServer> servers) {
            QMetaObject::invokeMethod(
                qApp, [this, servers = std::move(servers)] { watchServers(servers); },
                Qt::QueuedConnection);
        };
        r.trouble = [](const kd::PrintServer& server, const std::string& why) {
            const std::string name = server.local() ? "this computer's scheduler" : server.name();
            std::fprintf(stderr, "kdpinagent: %s: %s; trying again\n", name.c_str(), why.c_str());
        };
        return r;
    }

    // Watches exactly `servers` besides this computer's scheduler.
    void watchServers(const std::vector<kd::PrintServer>& servers) {
        for (auto it = remotes_.begin(); it != remotes_.end();) {
            const kd::PrintServer& s = (*it)->server();
            if (std::find(servers.begin(), servers.end(), s) == servers.end()) {
                apply(board_.forget(s.name()));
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
        for (const auto& w : remotes_) {
            if (w->server().name() == name)
                return w->server();
        }
        return {};
    }

    void apply(const kd::JobBoard::Changes& changes) {
        for (const kd::JobKey& key : changes.close) {
            auto at = windows_.find(key);
            if (at != windows_.end()) {
                if (at->second)
                    at->second->closeSoon();
                windows_.erase(at);
            }
        }
        for (const auto& [key, job] : changes.open) {
            auto* window = new PinWindow(*this, serverNamed(key.server), key, job);
            windows_[key] = window;
            window->show();
            window->raise();
            window->activateWindow();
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
    std::map<kd::JobKey, QPointer<PinWindow>> windows_;
    QTimer later_;
    std::unique_ptr<kd::ServerWatch> local_;
    std::vector<std::unique_ptr<kd::ServerWatch>> remotes_;
};

PinWindow::PinWindow(Agent& agent, kd::PrintServer server, kd::JobKey key, const kd::HeldJob& job)
    : agent_(agent), server_(std::move(server)), key_(std::move(key)) {
    setAttribute(Qt::WA_DeleteOnClose);
    const QString document =
        job.title.empty() ? words(Text::kJobNumber).arg(job.id) : QString::fromStdString(job.title);
    setWindowTitle(words(Text::kWindowTitle) + QStringLiteral(" \u2013 ") + document);

    auto* layout = new QVBoxLayout(this);
    auto* explanation = new QLabel(words(Text::kExplanation), this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    auto* form = new QFormLayout;
    auto* name = new QLabel(document, this);
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    form->addRow(words(Text::kDocument), name);
    QString printer = QString::fromStdString(job.queue);
    if (!server_.local())
        printer += QStringLiteral(" (") + QString::fromStdString(server_.name()) + ')';
    auto* where = new QLabel(printer, this);
    where->setTextFormat(Qt::PlainText);
    form->addRow(words(Text::kPrinter), where);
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
    connect(cancel, &QPushButton::clicked, this, [this] { cancelJob(); });
    connect(later, &QPushButton::clicked, this, [this] { reject(); });
    setMinimumWidth(420);
}

void PinWindow::reject() {
    clearField(pin_);
    clearField(again_);
    agent_.later(key_);
    QDialog::reject();
}

void PinWindow::showProblem(const QString& what) {
    problem_->setText(what);
    problem_->show();
    adjustSize();  // room for the message, without squeezing the rows
    pin_->setFocus();
}

// A connection to the job's server for one request: the default one (cupsServer()) for this
// computer's scheduler.
class Connection {
  public:
    explicit Connection(const kd::PrintServer& server) {
        if (!server.local()) {
            http_ = httpConnect2(
                server.host.c_str(), server.port, nullptr, AF_UNSPEC,
                server.encrypted ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED, 1, 10000,
                nullptr);
        }
    }
    ~Connection() { httpClose(http_); }
    http_t* get() const { return http_; }  // null: CUPS_HTTP_DEFAULT

  private:
    http_t* http_ = nullptr;
};

void PinWindow::beginRequest() {
    busy_ = true;
    setEnabled(false);
    agent_.logins().begin(server_.name());
}

bool PinWindow::endRequest() {
    busy_ = false;
    setEnabled(true);
    if (close_when_done_) {
        deleteLater();
        return false;
    }
    return true;
}

void PinWindow::print() {
    kd::Secret pin, again;
    takeField(pin_, pin);
    takeField(again_, again);
    if (const auto problem = kd::pinEntryProblem(pin, again)) {
        showProblem(words(*problem));
        return;
    }
    beginRequest();
    const kd::ReleaseOutcome outcome = [&] {
        const Connection connection(server_);
        return kd::releaseJob(connection.get(), key_.id, agent_.user(), pin);
    }();
    pin.clear();
    if (!endRequest())
        return;
    if (outcome.kind == kd::ReleaseOutcome::Kind::kReleased) {
        agent_.answered(key_);
        QDialog::accept();
        return;
    }
    showProblem(words(Text::kNotTaken) + ' ' + QString::fromStdString(outcome.why));
}

void PinWindow::cancelJob() {
    clearField(pin_);
    clearField(again_);
    beginRequest();
    const std::string refusal = [&] {
        const Connection connection(server_);
        return kd::cancelJob(connection.get(), key_.id, agent_.user());
    }();
    if (!endRequest())
        return;
    if (refusal.empty()) {
        agent_.answered(key_);
        QDialog::accept();
        return;
    }
    showProblem(words(Text::kNotCancelled) + ' ' + QString::fromStdString(refusal));
}

}  // namespace

int main(int argc, char* argv[]) {
    // No core dump of a process that holds PINs and passwords, and no other process of the
    // user may read its memory through ptrace.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    QApplication app(argc, argv);
    QApplication::setApplicationName("kdpinagent");
    QApplication::setDesktopFileName("kdpinagent");
    QApplication::setQuitOnLastWindowClosed(false);
    g_language = kd::userLanguage();
    Agent agent(cupsUser());
    return app.exec();
}
