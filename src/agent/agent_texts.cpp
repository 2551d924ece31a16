// SPDX-License-Identifier: Apache-2.0
// The texts of kdpinagent's windows (see agent_texts.h).
#include "agent/agent_texts.h"

#include <array>
#include <cstdlib>
#include <iterator>
#include <optional>

namespace kd {
namespace {

// One text in each language, indexed by the value of Language. A row with too few strings still
// compiles and leaves empty views at its end; rowsInOrder below finds those. The placeholders %1
// and %2 stay unfilled here and are not checked, so each translation has to keep those of its row.
struct TextRow {
    Text id;
    // en, de, fr, es, it, ja, zh_CN
    std::array<std::string_view, kLanguageCount> in;
};

// One row per text, in the order of the enumeration (checked below).
constexpr TextRow kTexts[] = {
    {Text::kWindowTitle,
     {"Secure print: PIN", "Vertraulicher Druck: PIN", "Impression sécurisée : code PIN",
      "Impresión segura: PIN", "Stampa protetta: PIN", "セキュリティ印刷: PIN", "安全打印：PIN"}},
    {Text::kExplanation,
     {"This print job waits for its PIN. It will be held at the printer until you type the "
      "same PIN there.",
      "Dieser Druckauftrag wartet auf seine PIN. Er wird am Drucker zurückgehalten, bis Sie "
      "dort dieselbe PIN eingeben.",
      "Cette tâche d'impression attend son code PIN. Elle sera retenue à l'imprimante jusqu'à "
      "ce que vous y saisissiez le même code.",
      "Este trabajo de impresión espera su PIN. Quedará retenido en la impresora hasta que "
      "escriba allí el mismo PIN.",
      "Questo lavoro di stampa attende il suo PIN. Resterà trattenuto alla stampante finché non "
      "vi digiterà lo stesso PIN.",
      "この印刷ジョブは PIN を待っています。プリンターで同じ PIN を入力するまで、"
      "ジョブはプリンターに保留されます。",
      "此打印作业正在等待 PIN。作业将保留在打印机上，直到您在打印机上输入相同的 PIN。"}},
    {Text::kDocument,
     {"Document:", "Dokument:", "Document :", "Documento:", "Documento:", "文書:", "文档："}},
    {Text::kPrinter,
     {"Printer:", "Drucker:", "Imprimante :", "Impresora:", "Stampante:", "プリンター:",
      "打印机："}},
    {Text::kJobNumber,
     {"Job %1", "Auftrag %1", "Tâche %1", "Trabajo %1", "Lavoro %1", "ジョブ %1", "作业 %1"}},
    {Text::kPin,
     {"PIN (1 to 24 digits):", "PIN (1 bis 24 Ziffern):", "Code PIN (1 à 24 chiffres) :",
      "PIN (de 1 a 24 dígitos):", "PIN (da 1 a 24 cifre):", "PIN (1～24 桁の数字):",
      "PIN（1 到 24 位数字）："}},
    {Text::kPinAgain,
     {"PIN again:", "PIN wiederholen:", "Confirmer le code PIN :", "Repita el PIN:",
      "Ripeti il PIN:", "PIN (確認):", "再次输入 PIN："}},
    {Text::kPrint, {"Print", "Drucken", "Imprimer", "Imprimir", "Stampa", "印刷", "打印"}},
    {Text::kCancelJob,
     {"Cancel job", "Auftrag abbrechen", "Annuler la tâche", "Cancelar trabajo", "Annulla lavoro",
      "ジョブを取り消す", "取消作业"}},
    {Text::kLater, {"Later", "Später", "Plus tard", "Más tarde", "Più tardi", "後で", "稍后"}},
    {Text::kPinEmpty,
     {"Type the PIN.", "Geben Sie die PIN ein.", "Saisissez le code PIN.", "Escriba el PIN.",
      "Digiti il PIN.", "PIN を入力してください。", "请输入 PIN。"}},
    {Text::kPinTooLong,
     {"The PIN has more than 24 digits.", "Die PIN hat mehr als 24 Ziffern.",
      "Le code PIN a plus de 24 chiffres.", "El PIN tiene más de 24 dígitos.",
      "Il PIN ha più di 24 cifre.", "PIN が 24 桁を超えています。", "PIN 超过 24 位数字。"}},
    {Text::kPinNotDigits,
     {"The PIN may contain only the digits 0 to 9.",
      "Die PIN darf nur die Ziffern 0 bis 9 enthalten.",
      "Le code PIN ne peut contenir que les chiffres 0 à 9.",
      "El PIN solo puede contener los dígitos del 0 al 9.",
      "Il PIN può contenere solo le cifre da 0 a 9.", "PIN には 0～9 の数字しか使えません。",
      "PIN 只能包含数字 0 到 9。"}},
    {Text::kPinsDiffer,
     {"The two PINs differ. Type the PIN twice.",
      "Die beiden PINs sind verschieden. Geben Sie die PIN zweimal ein.",
      "Les deux codes PIN diffèrent. Saisissez le code deux fois.",
      "Los dos PIN no coinciden. Escriba el PIN dos veces.",
      "I due PIN sono diversi. Digiti il PIN due volte.",
      "2 つの PIN が一致しません。PIN を 2 回入力してください。",
      "两次输入的 PIN 不一致。请输入两次 PIN。"}},
    {Text::kNotTaken,
     {"The print server did not take the PIN:", "Der Druckserver hat die PIN nicht angenommen:",
      "Le serveur d'impression n'a pas accepté le code PIN :",
      "El servidor de impresión no aceptó el PIN:", "Il server di stampa non ha accettato il PIN:",
      "プリントサーバーが PIN を受け付けませんでした:", "打印服务器未接受 PIN："}},
    {Text::kNotCancelled,
     {"The job was not cancelled:", "Der Auftrag wurde nicht abgebrochen:",
      "La tâche n'a pas été annulée :", "El trabajo no se canceló:",
      "Il lavoro non è stato annullato:", "ジョブは取り消されませんでした:", "作业未被取消："}},
    {Text::kLoginTitle,
     {"Print server login", "Anmeldung am Druckserver", "Connexion au serveur d'impression",
      "Inicio de sesión en el servidor de impresión", "Accesso al server di stampa",
      "プリントサーバーへのログイン", "登录打印服务器"}},
    {Text::kLoginText,
     {"The print server %1 asks who you are. Your password on it for %2:",
      "Der Druckserver %1 fragt, wer Sie sind. Ihr Passwort dort für %2:",
      "Le serveur d'impression %1 demande qui vous êtes. Votre mot de passe sur ce serveur "
      "pour %2 :",
      "El servidor de impresión %1 pregunta quién es usted. Su contraseña en él para %2:",
      "Il server di stampa %1 chiede chi è. La sua password su di esso per %2:",
      "プリントサーバー %1 があなたを確認しています。%2 のそのサーバーでのパスワード:",
      "打印服务器 %1 需要确认您的身份。%2 在该服务器上的密码："}},
    {Text::kLoginAgain,
     {"The print server did not accept the password.",
      "Der Druckserver hat das Passwort nicht angenommen.",
      "Le serveur d'impression n'a pas accepté le mot de passe.",
      "El servidor de impresión no aceptó la contraseña.",
      "Il server di stampa non ha accettato la password.",
      "プリントサーバーがパスワードを受け付けませんでした。", "打印服务器未接受该密码。"}},
    {Text::kPassword,
     {"Password:", "Passwort:", "Mot de passe :", "Contraseña:", "Password:", "パスワード:",
      "密码："}},
    {Text::kOk, {"OK", "OK", "OK", "Aceptar", "OK", "OK", "确定"}},
    {Text::kCancel,
     {"Cancel", "Abbrechen", "Annuler", "Cancelar", "Annulla", "キャンセル", "取消"}},
    {Text::kServer,
     {"Print server:", "Druckserver:", "Serveur d'impression :", "Servidor de impresión:",
      "Server di stampa:", "プリントサーバー:", "打印服务器："}},
    {Text::kThisComputer,
     {"this computer", "dieser Computer", "cet ordinateur", "este equipo", "questo computer",
      "このコンピューター", "本计算机"}},
    {Text::kRefusedNotOwner,
     {"The print server did not accept you as the job's owner. From another computer, log in "
      "with your account on the print server.",
      "Der Druckserver hat Sie nicht als Eigentümer des Auftrags anerkannt. Melden Sie sich von "
      "einem anderen Computer aus mit Ihrem Konto auf dem Druckserver an.",
      "Le serveur d'impression ne vous a pas reconnu comme propriétaire de la tâche. Depuis un "
      "autre ordinateur, connectez-vous avec votre compte sur le serveur d'impression.",
      "El servidor de impresión no le reconoció como propietario del trabajo. Desde otro "
      "equipo, inicie sesión con su cuenta en el servidor de impresión.",
      "Il server di stampa non l'ha riconosciuta come proprietario del lavoro. Da un altro "
      "computer, acceda con il suo account sul server di stampa.",
      "プリントサーバーはあなたをジョブの所有者として認めませんでした。別のコンピューターからは、"
      "プリントサーバーのアカウントでログインしてください。",
      "打印服务器未确认您是该作业的所有者。"
      "从其他计算机打印时，请使用您在打印服务器上的帐户登录。"}},
    {Text::kRefusedNoJob,
     {"The print server no longer has this job.", "Der Druckserver hat diesen Auftrag nicht mehr.",
      "Le serveur d'impression n'a plus cette tâche.",
      "El servidor de impresión ya no tiene este trabajo.",
      "Il server di stampa non ha più questo lavoro.",
      "プリントサーバーにこのジョブはもうありません。", "打印服务器上已没有此作业。"}},
    {Text::kRefusedNotWaiting,
     {"The job no longer waits for a PIN.", "Der Auftrag wartet nicht mehr auf eine PIN.",
      "La tâche n'attend plus de code PIN.", "El trabajo ya no espera un PIN.",
      "Il lavoro non attende più un PIN.", "このジョブはもう PIN を待っていません。",
      "该作业已不再等待 PIN。"}},
    {Text::kRefusedOther,
     {"The print server refused the request (%1).",
      "Der Druckserver hat die Anfrage abgelehnt (%1).",
      "Le serveur d'impression a refusé la demande (%1).",
      "El servidor de impresión rechazó la solicitud (%1).",
      "Il server di stampa ha rifiutato la richiesta (%1).",
      "プリントサーバーが要求を拒否しました (%1)。", "打印服务器拒绝了该请求（%1）。"}},
    {Text::kCannotReach,
     {"Cannot reach the print server: %1.", "Der Druckserver ist nicht erreichbar: %1.",
      "Impossible de joindre le serveur d'impression : %1.",
      "No se puede contactar con el servidor de impresión: %1.",
      "Impossibile raggiungere il server di stampa: %1.", "プリントサーバーに接続できません: %1。",
      "无法连接打印服务器：%1。"}},
    {Text::kCancelEnded,
     {"The job has already ended.", "Der Auftrag ist bereits beendet.",
      "La tâche est déjà terminée.", "El trabajo ya ha terminado.", "Il lavoro è già terminato.",
      "このジョブはすでに終了しています。", "该作业已结束。"}},
    {Text::kWindowTitleMany,
     {"%1 jobs", "%1 Aufträge", "%1 tâches", "%1 trabajos", "%1 lavori", "%1 件のジョブ",
      "%1 个作业"}},
    {Text::kExplanationMany,
     {"These print jobs wait for their PIN. The PIN typed here goes to the jobs ticked below; "
      "each is held at the printer until you type the same PIN there.",
      "Diese Druckaufträge warten auf ihre PIN. Die hier eingegebene PIN gilt für die unten "
      "angekreuzten Aufträge; jeder wird am Drucker zurückgehalten, bis Sie dort dieselbe PIN "
      "eingeben.",
      "Ces tâches d'impression attendent leur code PIN. Le code saisi ici va aux tâches cochées "
      "ci-dessous ; chacune est retenue à l'imprimante jusqu'à ce que vous y saisissiez le même "
      "code.",
      "Estos trabajos de impresión esperan su PIN. El PIN escrito aquí se aplica a los trabajos "
      "marcados abajo; cada uno queda retenido en la impresora hasta que escriba allí el mismo "
      "PIN.",
      "Questi lavori di stampa attendono il loro PIN. Il PIN digitato qui va ai lavori spuntati "
      "qui sotto; ognuno resta trattenuto alla stampante finché non vi digiterà lo stesso PIN.",
      "これらの印刷ジョブは PIN を待っています。ここで入力した PIN は下でチェックしたジョブに"
      "使われます。各ジョブは、プリンターで同じ PIN を入力するまで保留されます。",
      "这些打印作业正在等待 PIN。此处输入的 PIN 将用于下面勾选的作业；每个作业都将保留在打印机上，"
      "直到您在打印机上输入相同的 PIN。"}},
    {Text::kNoneTicked,
     {"Tick the jobs first.", "Kreuzen Sie zuerst die Aufträge an.", "Cochez d'abord les tâches.",
      "Marque primero los trabajos.", "Spunti prima i lavori.",
      "先にジョブをチェックしてください。", "请先勾选作业。"}},
    {Text::kServerAway,
     {"The print server does not answer: %1. Jobs that wait there for their PIN get their "
      "window once it answers again.",
      "Der Druckserver antwortet nicht: %1. Aufträge, die dort auf ihre PIN warten, erhalten "
      "ihr Fenster, sobald er wieder antwortet.",
      "Le serveur d'impression ne répond pas : %1. Les tâches qui y attendent leur code PIN "
      "auront leur fenêtre dès qu'il répondra de nouveau.",
      "El servidor de impresión no responde: %1. Los trabajos que esperan allí su PIN tendrán "
      "su ventana en cuanto vuelva a responder.",
      "Il server di stampa non risponde: %1. I lavori che vi attendono il PIN avranno la loro "
      "finestra non appena risponderà di nuovo.",
      "プリントサーバーが応答しません: %1。そこで PIN を待っているジョブのウィンドウは、"
      "サーバーが再び応答したときに表示されます。",
      "打印服务器没有响应：%1。在该服务器上等待 PIN 的作业将在其恢复响应后显示窗口。"}},
    {Text::kNoticeTitle,
     {"Secure print", "Vertraulicher Druck", "Impression sécurisée", "Impresión segura",
      "Stampa protetta", "セキュリティ印刷", "安全打印"}},
    {Text::kClose, {"Close", "Schließen", "Fermer", "Cerrar", "Chiudi", "閉じる", "关闭"}},
};
// The array takes its size from its rows, so this comparison finds a row left out or one too many.
// A new text needs three changes together: the enumerator, its row at the same position and a
// higher kTextCount.
static_assert(std::size(kTexts) == kTextCount, "one row per text");

constexpr bool rowsInOrder() {
    for (std::size_t i = 0; i < std::size(kTexts); ++i) {
        // text() uses the enumerator's value as the index without looking at `id`. If two rows
        // were swapped, each text would be shown in place of the other.
        if (static_cast<std::size_t>(kTexts[i].id) != i)
            return false;
        // Adjacent string literals join, so a comma forgotten between two languages merges them
        // and moves the later ones one place forward. Six strings then fill the slots of en to ja,
        // the zh_CN slot stays empty and the check fails. Two languages in the wrong order are not
        // noticed.
        for (std::string_view t : kTexts[i].in) {
            if (t.empty())
                return false;
        }
    }
    return true;
}
static_assert(rowsInOrder(), "each row stands at its text's position and has every language");

// The locale names' language parts, in the order of Language after English.
constexpr std::string_view kLocaleNames[] = {"de", "fr", "es", "it", "ja", "zh_CN"};
// English has no entry, hence the + 1: six names for seven languages. Only the number is checked;
// the order has to be kept by hand, because languageOf and localeName convert between position and
// Language by adding or taking away 1.
static_assert(std::size(kLocaleNames) + 1 == kLanguageCount);

}  // namespace

// Compares with each known name, case included, and takes the first that fits. "de_DE.UTF-8"
// starts with "de" and has '_' behind it, so position 0 gives kDe; "zh_CN.UTF-8" gives position 5
// and kZhCn. A bare "zh" fits no name, since the whole of "zh_CN" has to be there, and becomes
// English.
Language languageOf(std::string_view locale) {
    for (std::size_t i = 0; i < std::size(kLocaleNames); ++i) {
        // In the condition below, starts_with and the size comparison come first, so that
        // locale[name.size()] is read only where the locale is longer than the name.
        const std::string_view name = kLocaleNames[i];
        // The name must end there: "de" is not "del"; "zh_CN" is not "zh_TW".
        if (locale.starts_with(name) &&
            (locale.size() == name.size() || locale[name.size()] == '_' ||
             locale[name.size()] == '.' || locale[name.size()] == '@')) {
            return static_cast<Language>(i + 1);
        }
    }
    // Also the answer for an empty locale, for "C" and for an unknown language; knownLanguage
    // exists to tell these from English.
    return Language::kEn;
}

namespace {

// The language of a locale name that names one of ours, English included; nothing for any
// other ("pt_BR", "zh_TW", "C").
std::optional<Language> knownLanguage(std::string_view locale) {
    const Language language = languageOf(locale);
    // Any result but kEn comes from a match. kEn alone is ambiguous, because languageOf returns it
    // for "en_US" and for "pt_BR" alike, so the name itself is looked at next.
    if (language != Language::kEn)
        return language;
    // The same ends as in languageOf: "en" alone or followed by '_', '.' or '@'. "eng" and "en-US"
    // do not match.
    if (locale == "en" || locale.starts_with("en_") || locale.starts_with("en.") ||
        locale.starts_with("en@"))
        return Language::kEn;
    // Lets the walk through the list in languageFor go on: in "pt_BR:de" the first entry would
    // otherwise end the search with English.
    return std::nullopt;
}

}  // namespace

// The list is walked from the left and the first known entry wins; the locale decides only if none
// is known or the list does not count. With "pt_BR:de:en_US" and the locale "fr_FR.UTF-8" the
// first entry is skipped and the result is German; with "pt_BR" alone it is French.
Language languageFor(const char* language_list, const char* locale) {
    // A string_view may not be made from a null pointer; null becomes an empty locale, which
    // counts as plain below.
    const std::string_view messages = locale != nullptr ? locale : "";
    // gettext's "C" locale, which glibc spells "C.UTF-8" too.
    const bool plain =
        messages.empty() || messages == "C" || messages.starts_with("C.") || messages == "POSIX";
    if (!plain && language_list != nullptr) {
        std::string_view list = language_list;
        while (!list.empty()) {
            const std::size_t colon = list.find(':');
            // Without a colon, npos takes the rest of the list as the entry. An empty entry, as
            // between two colons, is no known language and is passed over.
            const std::string_view entry = list.substr(0, colon);
            if (const auto language = knownLanguage(entry))
                return *language;
            // The last entry has to empty the list explicitly: npos + 1 wraps to 0, and substr(0)
            // would give the same entry again, without end. After a trailing colon substr starts
            // at the end of the list and yields an empty view, which ends the loop too.
            list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
        }
    }
    return languageOf(messages);
}

// Reads the environment anew at each call and keeps nothing, so a later change of the variables
// shows in the next call.
Language userLanguage() {
    const char* locale = nullptr;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable set to the empty string counts as unset: with LC_ALL empty, LC_MESSAGES unset
        // and LANG "de_DE.UTF-8", the loop goes on to LANG.
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    // LANGUAGE is handed on as it is. Null and the empty string have the same effect, since there
    // is then no entry to walk through.
    return languageFor(std::getenv("LANGUAGE"), locale);
}

// The reverse of languageOf, which turns each name returned here back into the same language. kEn
// is handled apart, because it has no place in kLocaleNames and its index would wrap below zero;
// kDe, with the value 1, takes position 0.
std::string_view localeName(Language language) {
    return language == Language::kEn ? std::string_view("en")
                                     : kLocaleNames[static_cast<std::size_t>(language) - 1];
}

// Row by text, column by language. The static_asserts above tie the rows to their enumerators, but
// the indexes are not checked at run time, so both arguments must be declared enumerators, not
// numbers cast to the type. The view points to a string literal and stays valid for the whole run.
std::string_view text(Text id, Language language) {
    return kTexts[static_cast<std::size_t>(id)].in[static_cast<std::size_t>(language)];
}

}  // namespace kd
