/*
 * Turns the command line, an optional INI file and the environment into one checked set of
 * options, or into a single error text. parse() splits off the program of --exec, lets
 * QCommandLineParser read the rest and settles help and version first; then readSettings() runs a
 * chain of readers that ends at the first failure. The readers fill m_options, and a failing one
 * leaves its reason in m_error. Where both give a setting, the command line replaces the file's
 * value. Some readers build on what earlier ones stored, so their order matters, and m_options is
 * complete only after Outcome::Run.
 */
#include "gateway/gatewayoptions.h"

#include "base/endpointtext.h"
#include "base/execarguments.h"
#include "base/optionvalues.h"
#include "base/porttext.h"
#include "base/programtext.h"
#include "gateway/http/httpserver.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QUrlQuery>

namespace {

constexpr char ProgramName[] = "telvor-gateway";
// What IsValidName takes, as the errors say it.
constexpr char NameRule[] = "1 to 63 letters, digits, \".\", \"_\" or \"-\"";
// The longest --exec-timeout, as telvor listen takes it.
constexpr double MostExecSeconds = 24 * 3600;
// The longest --max-text-length and --alert-max-length.
constexpr qint64 MostTextLength = 10000;

// A row here makes the name known to the parser, the help and the key check of readConfigFile().
// That alone does not put its value into m_options: a reader in the chain of readSettings() must
// fetch it.
struct OptionText
{
    // Written without dashes. It is also the key in the configuration file, compared exactly, so a
    // key in other letter case is refused as unknown.
    const char *name;
    // Must not be empty: QCommandLineOption takes an option without a value name for a plain flag,
    // and the text after it would then be refused as an unexpected argument.
    const char *value;
    const char *description;
};

// Every setting, in the order the help lists them; the configuration file takes the same names.
constexpr OptionText Settings[] = {
    {"module", "[NAME=]URL",
     "A module: tcp://HOST:PORT or udp://HOST:PORT?local-port=N, named NAME (default "
     "\"module\"); at least one, given once per module (in the file: NAME=URL, NAME=URL)."},
    {"name", "NAME",
     "This gateway's name among those that share a database (default the host name); one "
     "live gateway at a time holds it."},
    {"module-limit", "NAME=LIMITS",
     "What module NAME's SIM may send: N/minute, N/hour and N/day, any of them, separated by "
     "commas (30/minute,200/hour); a message past a limit waits until the window has room. "
     "Given once per module (in the file: NAME=LIMITS, NAME=LIMITS)."},
    {"send-window", "[NAME=]HH:MM-HH:MM",
     "The hours in which messages that are not urgent go out, in local time (TZ), for every "
     "module or for module NAME; 22:00-06:00 crosses midnight. Given once per module (in the "
     "file: the same, separated by commas)."},
    {"lease", "SECONDS",
     "How long a message this gateway took, and its name, stay its own without a renewal; "
     "then another gateway may take them (default 60)."},
    {"known-module", "NAME",
     "A module of another gateway on the database that \"via\" may name while no gateway "
     "runs it; given once per name (in the file: NAME, NAME)."},
    {"listen", "ADDRESS:PORT", "Where the HTTP API listens (default 127.0.0.1:8080)."},
    {"tls-cert", "FILE",
     "Serve HTTPS instead of HTTP with this PEM certificate (the chain after it); SIGHUP "
     "reads it and --tls-key again."},
    {"tls-key", "FILE",
     "The PEM private key of --tls-cert, unencrypted and readable only by its owner."},
    {"max-connections-per-client", "N",
     "HTTP connections open at once from one client address, of the 256 in all; more are "
     "refused (default 32)."},
    {"db", "DATABASE",
     "sqlite:PATH, or postgresql://USER@HOST:PORT/DB for one that several gateways share "
     "(default telvor.db in $STATE_DIRECTORY, $XDG_STATE_HOME/telvor or "
     "~/.local/state/telvor)."},
    {"db-password-file", "FILE",
     "The PostgreSQL password, alone in the file (else libpq's own PGPASSFILE)."},
    {"store-timeout", "SECONDS",
     "How long an HTTP request waits for the database; then 503 store-timeout, the message "
     "perhaps stored all the same (default 5)."},
    {"tokens", "FILE",
     "Bearer tokens for /v1, one a line (lines starting with # are comments); the file must "
     "be readable only by its owner, as every file of a secret. Required to listen elsewhere "
     "than on loopback."},
    {"max-attempts", "N", "Attempts that reach the module per message (default 5)."},
    {"answer-timeout", "SECONDS",
     "How long to wait for the module's answer; then the message is unknown (default 30)."},
    {"max-queued", "N", "Messages that may wait; past it, 429 (default 100000)."},
    {"max-text-length", "N",
     "Longest text taken, in UTF-16 code units; a longer one gets 400 (default 1600)."},
    {"alert-max-length", "N",
     "Longest SMS made from an alert, in UTF-16 code units, at most --max-text-length "
     "(default 160)."},
    {"incoming-url", "URL", "Post each incoming SMS there as JSON, signed."},
    {"incoming-secret-file", "FILE",
     "The secret of the signatures of --incoming-url: whsec_ and the key in base64, or any "
     "other text."},
    {"incoming-ca-file", "FILE",
     "The certificate authorities (PEM) of an https:// --incoming-url or --status-url, instead "
     "of the system's."},
    {"status-url", "URL",
     "Post each change of a message into sent, failed, expired, unknown or cancelled there as "
     "JSON, signed."},
    {"status-secret-file", "FILE",
     "The secret of the signatures of --status-url, written as for --incoming-secret-file "
     "(default: that file)."},
    {"exec-timeout", "SECONDS",
     "Kill a program of --exec still running after SECONDS (default 60; fractions allowed)."},
    {"exec", "PROGRAM [ARG...]",
     "Run PROGRAM for each incoming SMS, as telvor listen does; given last, as --exec PROGRAM "
     "or --exec=PROGRAM, the rest of the command line are its arguments (in the file: "
     "exec=PROGRAM ARG... split at blanks as a shell would, an argument with blanks "
     "written \\\"a b\\\")."},
};

// For the texts of the tables above. Each byte becomes one character, so they must stay within
// Latin-1: a UTF-8 "…" of three bytes would come out as three characters.
QString Latin(const char *text)
{
    return QString::fromLatin1(text);
}

// Every option of the command line: the settings, then those the file cannot hold.
QList<QCommandLineOption> CommandLineOptions()
{
    // The constructor and parse() both call this, so that the parser and SplitAtExec() work from
    // the same list of options.
    QList<QCommandLineOption> options;
    for (const OptionText &option : Settings) {
        options.append(
            QCommandLineOption(Latin(option.name), Latin(option.description), Latin(option.value)));
    }
    // These last options stay out of Settings, so a configuration file with a key such as "config"
    // or "help" is refused.
    options.append(QCommandLineOption(QStringLiteral("config"),
                                      QStringLiteral("Read the settings from this INI file; the "
                                                     "command line wins."),
                                      QStringLiteral("FILE")));
    options.append(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                      QStringLiteral("Show this help.")));
    options.append(
        QCommandLineOption(QStringLiteral("version"), QStringLiteral("Show the version.")));
    return options;
}

} // namespace

// Only builds the path and creates no folder. STATE_DIRECTORY=/var/lib/a:/var/lib/b gives
// /var/lib/a/telvor.db, without a folder "telvor", as systemd makes that directory for the service
// itself. Otherwise XDG_STATE_HOME=/x gives /x/telvor/telvor.db, and HOME=/home/u alone gives
// /home/u/.local/state/telvor/telvor.db. A variable set to nothing counts as not set.
QString DefaultDatabasePath(const QProcessEnvironment &environment)
{
    const QString file = QStringLiteral("telvor.db");
    // systemd may list several folders; the first is ours.
    const QString state = environment.value(QStringLiteral("STATE_DIRECTORY")).section(u':', 0, 0);
    if (!state.isEmpty()) {
        return QDir(state).filePath(file);
    }
    const QString xdg = environment.value(QStringLiteral("XDG_STATE_HOME"));
    const QString base = !xdg.isEmpty() ? xdg
                                        : QDir(environment.value(QStringLiteral("HOME")))
                                              .filePath(QStringLiteral(".local/state"));
    return QDir(base).filePath(QStringLiteral("telvor/") + file);
}

// The characters left out matter to the other parsers: without ":", "/" and "=" a name can be told
// from a URL in ParseModuleOption(), and without "," it can stand in the file's lists.
bool IsValidName(const QString &name)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9._-]{1,63}$"));
    return valid.match(name).hasMatch();
}

// The error must not be null. Its text is the end of a sentence, such as "has a name that is not
// …", because readModules() puts "--module" and the given text in front of it.
std::optional<ModuleSettings> ParseModuleOption(const QString &text, QString *error)
{
    // A URL's scheme ends at ":", which no name holds, so "udp://…?local-port=1" is no name.
    static const QRegularExpression named(QStringLiteral("^([^:/=]*)=(.*)$"));
    const QRegularExpressionMatch match = named.match(text);
    const QString name = match.hasMatch() ? match.captured(1) : QLatin1String(SoleModuleName);
    if (!IsValidName(name)) {
        *error = QStringLiteral("has a name that is not ") + Latin(NameRule);
        return std::nullopt;
    }
    const std::optional<LinkSettings> link =
        ParseModuleUrl(match.hasMatch() ? match.captured(2) : text, error);
    if (!link) {
        return std::nullopt;
    }
    return ModuleSettings{name, *link};
}

// Reads the link's address in two steps: first the parts common to TCP and UDP, then the query,
// which only UDP has. As in ParseModuleOption(), the error must not be null and reads on from the
// text the caller puts before it.
std::optional<LinkSettings> ParseModuleUrl(const QString &text, QString *error)
{
    const QUrl url(text, QUrl::StrictMode);
    LinkSettings address;
    address.udp = url.scheme() == u"udp";
    // QUrl::port() is -1 when the URL has no port, so the one comparison refuses both a missing
    // port and port 0. Even a lone "/" after the port is a path and is refused.
    if (!url.isValid() || (url.scheme() != u"tcp" && !address.udp) || url.host().isEmpty() ||
        url.port() <= 0 || !url.path().isEmpty() || !url.userInfo().isEmpty()) {
        *error = QStringLiteral("is not tcp://HOST:PORT or udp://HOST:PORT?local-port=N");
        return std::nullopt;
    }
    address.host = url.host();
    address.port = quint16(url.port());
    const QList<std::pair<QString, QString>> items = QUrlQuery(url).queryItems();
    const bool queryFits =
        address.udp ? items.size() == 1 && items[0].first == u"local-port" : items.isEmpty();
    // items[0] is read only once queryFits has shown that it exists. TCP gets 0 here, which passes
    // the range check below and becomes its localPort.
    const std::optional<qint32> port =
        queryFits && address.udp ? ConvertPortText(items[0].second) : std::optional(0);
    if (!queryFits || !port || *port < 0 || *port > 65535) {
        *error = QStringLiteral("needs local-port=N (0 to 65535) for UDP and nothing else");
        return std::nullopt;
    }
    address.localPort = quint16(*port);
    return address;
}

GatewayCommandLine::GatewayCommandLine()
{
    // Without this mode Qt reads "-name" as the bundled short options n, a, m and e. With it one
    // dash works as two, which is why parse() has to look for "-exec".
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addOptions(CommandLineOptions());
}

// Meant to be called once for an object: the modules are appended to m_options, so a second call
// with the same modules would find their names taken.
GatewayCommandLine::Outcome GatewayCommandLine::parse(const QStringList &arguments,
                                                      const QProcessEnvironment &environment)
{
    // The split comes first because what follows the program belongs to the program: its own
    // arguments, even one spelled like "--name", must not be read as options of the gateway.
    const ExecArguments exec = SplitAtExec(arguments, CommandLineOptions());
    // QCommandLineParser::parse() only reports a mistake, where process() would print it and end
    // the program. This way the caller decides what to do with the outcome.
    if (!m_parser.parse(exec.own)) {
        fail(WithoutFullStop(m_parser.errorText()));
        return Outcome::Error;
    }
    // Asked before any setting is read, so --help and --version work without --module and with a
    // configuration file that could not be read. An unknown option still wins over them, as the
    // parser fails first.
    if (m_parser.isSet(QStringLiteral("help"))) {
        return Outcome::Help;
    }
    if (m_parser.isSet(QStringLiteral("version"))) {
        return Outcome::Version;
    }
    // Only "-exec" reaches the parser, which takes one dash for two: it would take a single
    // value and leave the program's arguments unused.
    if (m_parser.isSet(QStringLiteral("exec"))) {
        fail(QStringLiteral("-exec needs two dashes: --exec PROGRAM [ARG...], last"));
        return Outcome::Error;
    }
    if (!m_parser.positionalArguments().isEmpty()) {
        fail(QStringLiteral("unexpected argument \"%1\"").arg(m_parser.positionalArguments()[0]));
        return Outcome::Error;
    }
    // Tells "--exec" with nothing after it from no --exec at all; both leave the program empty.
    if (exec.given && exec.program.isEmpty()) {
        fail(ExecNeedsProgramText());
        return Outcome::Error;
    }
    // Stored before the settings are read: readConfiguredExec() sees from it that the command line
    // has won, and readExecTimeout() that there is a program to time.
    m_options.execProgram = exec.program;
    m_options.execArguments = exec.programArguments;
    return readSettings(environment) ? Outcome::Run : Outcome::Error;
}

// The numbers are read into local variables, as qint64 and in seconds, because the options keep
// them in other types and units. Each starts from the option's present value, so a setting that is
// not given keeps its default.
bool GatewayCommandLine::readSettings(const QProcessEnvironment &environment)
{
    qint64 maxAttempts = m_options.maxAttempts;
    qint64 answerSeconds = m_options.answerTimeout.count() / 1000;
    qint64 leaseSeconds = m_options.leaseMs / 1000;
    qint64 perClient = m_options.maxConnectionsPerClient;
    qint64 storeSeconds = m_options.storeTimeout.count() / 1000;
    // The order counts. The file comes first, since the others look in it; the modules come before
    // the limits and windows that name them; readIncoming() and readStatus() come before
    // readIncomingCaFile(), which looks at both URLs, and readStatus() also needs the incoming
    // secret; the program comes before its timeout.
    if (!readConfigFile() || !readModules() || !readModuleLimits() || !readSendWindows() ||
        !readKnownModules() || !readName() || !readListen() || !readTls() ||
        !readDatabase(environment) ||
        !readNumber(QStringLiteral("lease"), 3, 3600, &leaseSeconds) ||
        !readNumber(QStringLiteral("store-timeout"), 1, 3600, &storeSeconds) ||
        !readNumber(QStringLiteral("max-connections-per-client"), 1,
                    HttpServer::Limits().maxConnections, &perClient) ||
        !readNumber(QStringLiteral("max-attempts"), 1, 100, &maxAttempts) ||
        !readNumber(QStringLiteral("answer-timeout"), 1, 3600, &answerSeconds) ||
        !readNumber(QStringLiteral("max-queued"), 1, 100000000, &m_options.maxQueued) ||
        !readTextLengths() || !readIncoming() || !readStatus() || !readIncomingCaFile() ||
        !readConfiguredExec() || !readExecTimeout()) {
        return false;
    }
    // The ranges given above, such as 1 to 100 here, make the casts to int lose nothing.
    m_options.maxAttempts = int(maxAttempts);
    m_options.answerTimeout = std::chrono::seconds(answerSeconds);
    m_options.leaseMs = leaseSeconds * 1000;
    m_options.maxConnectionsPerClient = int(perClient);
    m_options.storeTimeout = std::chrono::seconds(storeSeconds);
    m_options.tokensFile = value(QStringLiteral("tokens")).value_or(QString());
    const bool loopback = m_options.listenAddress.isLoopback();
    if (!loopback && m_options.tokensFile.isEmpty()) {
        return fail(QStringLiteral("--listen %1 is not a loopback address, which needs --tokens")
                        .arg(m_options.listenAddress.toString()));
    }
    return true;
}

// An alert is cut to its length and then taken like any text, so it must not be cut longer
// than a text may be.
bool GatewayCommandLine::readTextLengths()
{
    qint64 textLength = m_options.maxTextLength;
    qint64 alertLength = m_options.alertMaxLength;
    if (!readNumber(QStringLiteral("max-text-length"), 1, MostTextLength, &textLength) ||
        !readNumber(QStringLiteral("alert-max-length"), 2, MostTextLength, &alertLength)) {
        return false;
    }
    // Compared once both are read, so the order in which they are given does not matter.
    // --max-text-length 100 with --alert-max-length 160 is refused. A length that is not given
    // takes part with its default, so lowering the text length alone can fail here too.
    if (alertLength > textLength) {
        return fail(QStringLiteral("--alert-max-length %1 is more than --max-text-length %2, "
                                   "so an alert cut to it could be refused")
                        .arg(alertLength)
                        .arg(textLength));
    }
    m_options.maxTextLength = textLength;
    m_options.alertMaxLength = alertLength;
    return true;
}

// The file's keys are the option names at its top level; an unknown key is a mistake.
bool GatewayCommandLine::readConfigFile()
{
    if (!m_parser.isSet(QStringLiteral("config"))) {
        return true;
    }
    const QString path = m_parser.value(QStringLiteral("config"));
    // QSettings takes a file that does not exist for an empty one and reports no error, so a
    // mistyped path would go unnoticed without this check.
    if (!QFileInfo(path).isReadable()) {
        return fail(QStringLiteral("--config %1: cannot be read").arg(path));
    }
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError) {
        return fail(QStringLiteral("--config %1: is not an INI file").arg(path));
    }
    for (const QString &key : file.allKeys()) {
        // QSettings names a key inside a section "section/key", which equals no option name, so
        // settings under a section of their own are refused here. Keys under [General] come
        // without a prefix and are taken.
        const bool known = std::any_of(std::begin(Settings), std::end(Settings),
                                       [&](const OptionText &o) { return key == Latin(o.name); });
        if (!known) {
            return fail(QStringLiteral("--config %1: unknown setting \"%2\"").arg(path, key));
        }
        // QSettings splits a value at unquoted commas; the settings are single texts.
        const QVariant value = file.value(key);
        m_configured.insert(key, value.typeId() == QMetaType::QStringList
                                     ? value.toStringList().join(u',')
                                     : value.toString());
    }
    return true;
}

// For settings with one value. Given several times on the command line, the last one counts. An
// empty value is returned as an empty text, not as nullopt; many callers treat the two alike
// through value_or().
std::optional<QString> GatewayCommandLine::value(const QString &name) const
{
    if (m_parser.isSet(name)) {
        return m_parser.value(name);
    }
    if (m_configured.contains(name)) {
        return m_configured.value(name);
    }
    return std::nullopt;
}

// The command line's values, or else the file's, which lists them separated by commas.
QStringList GatewayCommandLine::values(const QString &name) const
{
    // Any value on the command line hides the file's whole list; the two are not merged. A command
    // line value is not split at commas, so "--known-module a,b" is one name, and IsValidName()
    // refuses it.
    if (m_parser.isSet(name)) {
        return m_parser.values(name);
    }
    QStringList listed;
    for (const QString &item : m_configured.value(name).split(u',', Qt::SkipEmptyParts)) {
        listed.append(item.trimmed());
    }
    return listed;
}

bool GatewayCommandLine::readModules()
{
    const QStringList texts = values(QStringLiteral("module"));
    // At least one module is needed, so past this reader m_options.modules is not empty.
    if (texts.isEmpty()) {
        // A service started from its configuration file says where the module goes.
        const QString config = m_parser.value(QStringLiteral("config"));
        return fail(config.isEmpty() ? QStringLiteral("--module is required")
                                     : QStringLiteral("--module is required: add a line "
                                                      "\"module=tcp://HOST:PORT\" to %1")
                                           .arg(config));
    }
    for (const QString &text : texts) {
        QString error;
        const std::optional<ModuleSettings> module = ParseModuleOption(text, &error);
        if (!module) {
            return fail(QStringLiteral("--module %1 %2").arg(text, error));
        }
        // Limits and windows find their module by name, so a name must be there once. Two modules
        // given without a name both get the default one, and the second is refused.
        const bool taken =
            std::any_of(m_options.modules.cbegin(), m_options.modules.cend(),
                        [&](const ModuleSettings &other) { return other.name == module->name; });
        if (taken) {
            return fail(QStringLiteral("--module %1: two modules are named \"%2\"")
                            .arg(text, module->name));
        }
        m_options.modules.append(*module);
    }
    return true;
}

// Each NAME=VALUE, the VALUE's own commas kept: within a value of the command line, or the
// file's list, an item without "=" goes on with the one before it.
std::optional<QList<std::pair<QString, QString>>>
GatewayCommandLine::namedValues(const QString &name)
{
    // Does not use values(), which would cut the file's text at each comma and lose which value an
    // item belongs to. A setting that is not given yields an empty list; nullopt means that fail()
    // has stored the reason.
    const QStringList texts = m_parser.isSet(name)          ? m_parser.values(name)
                              : m_configured.contains(name) ? QStringList{m_configured.value(name)}
                                                            : QStringList();
    QList<std::pair<QString, QString>> named;
    for (const QString &text : texts) {
        // Marks where this text's own entries begin, so that an item without "=" cannot be added
        // to the last entry of an option given before it.
        const qsizetype before = named.size();
        for (const QString &item : text.split(u',')) {
            const qsizetype equals = item.indexOf(u'=');
            if (equals >= 0) {
                named.append({item.left(equals).trimmed(), item.mid(equals + 1).trimmed()});
            } else if (named.size() > before) {
                // "a=30/minute,200/hour,b=5/day" is read so: "a=30/minute" opens an entry,
                // "200/hour" has no "=" and extends it to "30/minute,200/hour", and "b=5/day"
                // opens the next. A text that starts with "200/hour" has no entry to extend and
                // fails.
                named.last().second += u',' + item.trimmed();
            } else {
                fail(QStringLiteral("--%1 %2 needs a module's name: NAME=%2").arg(name, text));
                return std::nullopt;
            }
        }
    }
    return named;
}

// The module a rule is for, which must be one of this gateway's and have no such rule yet.
ModuleSettings *GatewayCommandLine::ruledModule(const QString &option, const QString &name,
                                                QStringList *ruled)
{
    // The result points into m_options.modules, so no module may be added while it is in use;
    // readModules() is done by then. Null means that fail() has stored the reason.
    const auto module =
        std::find_if(m_options.modules.begin(), m_options.modules.end(),
                     [&](const ModuleSettings &settings) { return settings.name == name; });
    if (module == m_options.modules.end()) {
        fail(QStringLiteral("--%1 %2=…: no --module is named \"%2\"").arg(option, name));
        return nullptr;
    }
    // The list of names belongs to the caller, one for each option, so a module may have both a
    // limit and a window but not two of either.
    if (ruled->contains(name)) {
        fail(QStringLiteral("--%1 is given twice for \"%2\"").arg(option, name));
        return nullptr;
    }
    ruled->append(name);
    return &*module;
}

bool GatewayCommandLine::readModuleLimits()
{
    const QString option = QStringLiteral("module-limit");
    const auto named = namedValues(option);
    if (!named) {
        return false;
    }
    // Two entries for one module are refused, not added together: several limits for it go into
    // one value, as in "a=30/minute,200/hour".
    QStringList ruled;
    for (const auto &[name, text] : *named) {
        QString error;
        const std::optional<QList<ModuleLimit>> limits = ParseModuleLimits(text, &error);
        if (!limits) {
            return fail(QStringLiteral("--module-limit %1=%2 %3").arg(name, text, error));
        }
        ModuleSettings *module = ruledModule(option, name, &ruled);
        if (!module) {
            return false;
        }
        module->rules.limits = *limits;
    }
    return true;
}

// A module's own window wins over the gateway's.
bool GatewayCommandLine::readSendWindows()
{
    const QString option = QStringLiteral("send-window");
    std::optional<SendWindow> everyModule;
    QStringList ruled;
    for (const QString &text : values(option)) {
        const qsizetype equals = text.indexOf(u'=');
        const QString name = equals >= 0 ? text.left(equals).trimmed() : QString();
        QString error;
        // Without "=", indexOf() gives -1 and mid(0) takes the whole text as the window. With
        // "a=22:00-06:00" it is 1, and mid(2) takes what follows the sign.
        const std::optional<SendWindow> window =
            SendWindow::parse(text.mid(equals + 1).trimmed(), &error);
        if (!window) {
            return fail(QStringLiteral("--send-window %1 %2").arg(text, error));
        }
        if (equals < 0 && everyModule) {
            return fail(QStringLiteral("--send-window is given twice for every module"));
        }
        // Kept aside until all the texts are read, so that the window for every module may come
        // before or after those of single modules.
        if (equals < 0) {
            everyModule = window;
            continue;
        }
        ModuleSettings *module = ruledModule(option, name, &ruled);
        if (!module) {
            return false;
        }
        module->rules.window = window;
    }
    // Fills in only the modules without a window of their own. If no general window was given,
    // everyModule is empty and they stay without one.
    for (ModuleSettings &module : m_options.modules) {
        if (!module.rules.window) {
            module.rules.window = everyModule;
        }
    }
    return true;
}

bool GatewayCommandLine::readKnownModules()
{
    for (const QString &name : values(QStringLiteral("known-module"))) {
        if (!IsValidName(name)) {
            return fail(
                QStringLiteral("--known-module \"%1\" is not %2").arg(name, Latin(NameRule)));
        }
        m_options.knownModules.append(name);
    }
    return true;
}

// A host name may be longer than a gateway's name or hold other characters: then --name is
// needed.
bool GatewayCommandLine::readName()
{
    const QString name = value(QStringLiteral("name")).value_or(QSysInfo::machineHostName());
    if (!IsValidName(name)) {
        return fail(QStringLiteral("--name \"%1\" is not %2").arg(name, Latin(NameRule)));
    }
    m_options.name = name;
    return true;
}

bool GatewayCommandLine::readListen()
{
    const std::optional<QString> text = value(QStringLiteral("listen"));
    if (!text) {
        return true;
    }
    const std::optional<EndpointParts> parts = SplitEndpointText(*text, 0);
    // A text that could not be split gives an empty, and so null, address. The one check below
    // therefore covers both mistakes, and past it parts is known to hold a value.
    const QHostAddress address(parts ? parts->address : QString());
    if (address.isNull()) {
        return fail(QStringLiteral("--listen %1 is not ADDRESS:PORT (an IP address)").arg(*text));
    }
    m_options.listenAddress = address;
    m_options.listenPort = parts->port;
    return true;
}

bool GatewayCommandLine::readTls()
{
    m_options.tlsCertificateFile = value(QStringLiteral("tls-cert")).value_or(QString());
    m_options.tlsKeyFile = value(QStringLiteral("tls-key")).value_or(QString());
    // The two files are accepted only together; with neither, both paths stay empty. Nothing is
    // opened here, so a wrong path does not show at this point.
    if (m_options.tlsKeyFile.isEmpty() && !m_options.tlsCertificateFile.isEmpty()) {
        return fail(QStringLiteral("--tls-cert needs --tls-key"));
    }
    if (m_options.tlsCertificateFile.isEmpty() && !m_options.tlsKeyFile.isEmpty()) {
        return fail(QStringLiteral("--tls-key needs --tls-cert"));
    }
    return true;
}

bool GatewayCommandLine::readDatabase(const QProcessEnvironment &environment)
{
    const std::optional<QString> text = value(QStringLiteral("db"));
    m_options.databasePasswordFile = value(QStringLiteral("db-password-file")).value_or(QString());
    QString error;
    // The environment matters only when --db is not given. The error text is filled only by
    // ParseStoreLocation().
    const std::optional<StoreLocation> where =
        text ? ParseStoreLocation(*text, &error)
             : StoreLocation::sqlite(DefaultDatabasePath(environment));
    if (!where) {
        return fail(QStringLiteral("--db: %1").arg(error));
    }
    // Also refuses a password file when no --db is given, as the default database is SQLite.
    if (where->dialect != Sql::Dialect::Postgresql && !m_options.databasePasswordFile.isEmpty()) {
        return fail(QStringLiteral("--db-password-file is for --db postgresql://…"));
    }
    m_options.database = *where;
    return true;
}

// A setting that is not given counts as success and leaves the number as it was, which is how the
// defaults survive. ReadWholeNumberText() gets m_error itself, so fail() is not called here.
bool GatewayCommandLine::readNumber(const QString &name, qint64 least, qint64 most, qint64 *number)
{
    const std::optional<QString> text = value(name);
    return !text || ReadWholeNumberText(name, *text, least, most, number, &m_error);
}

bool GatewayCommandLine::readIncoming()
{
    const QString secret = value(QStringLiteral("incoming-secret-file")).value_or(QString());
    if (!readReceiverUrl(QStringLiteral("incoming-url"), &m_options.incomingUrl)) {
        return false;
    }
    if (m_options.incomingUrl.isEmpty()) {
        // With no URL, true if there is no secret either; otherwise fail() stores the reason and
        // its false becomes the result.
        return secret.isEmpty() ||
               fail(QStringLiteral("--incoming-secret-file is for --incoming-url"));
    }
    if (secret.isEmpty()) {
        return fail(QStringLiteral("--incoming-url needs --incoming-secret-file"));
    }
    // Stored only together with a URL, so readStatus() may take a path that is not empty as a sign
    // that the incoming messages are signed.
    m_options.incomingSecretFile = secret;
    return true;
}

// Without a secret of its own, the status callbacks are signed as the pushes are.
bool GatewayCommandLine::readStatus()
{
    const QString secret = value(QStringLiteral("status-secret-file")).value_or(QString());
    if (!readReceiverUrl(QStringLiteral("status-url"), &m_options.statusUrl)) {
        return false;
    }
    if (m_options.statusUrl.isEmpty()) {
        return secret.isEmpty() || fail(QStringLiteral("--status-secret-file is for --status-url"));
    }
    if (secret.isEmpty() && m_options.incomingSecretFile.isEmpty()) {
        return fail(QStringLiteral("--status-url needs --status-secret-file (or "
                                   "--incoming-secret-file with --incoming-url)"));
    }
    // Stays empty when the status callbacks share the incoming secret. Whoever reads the secrets
    // has to take incomingSecretFile then.
    m_options.statusSecretFile = secret;
    return true;
}

// An http:// or https:// URL with a host; none when the option is not given.
bool GatewayCommandLine::readReceiverUrl(const QString &name, QUrl *url)
{
    // An empty value counts as not given: the URL is left untouched, and the callers see that from
    // isEmpty().
    const QString text = value(name).value_or(QString());
    if (text.isEmpty()) {
        return true;
    }
    *url = QUrl(text, QUrl::StrictMode);
    const QString scheme = url->scheme();
    if (!url->isValid() || (scheme != u"http" && scheme != u"https") || url->host().isEmpty()) {
        return fail(QStringLiteral("--%1 %2 is not an http:// or https:// URL").arg(name, text));
    }
    return true;
}

bool GatewayCommandLine::readIncomingCaFile()
{
    const QString file = value(QStringLiteral("incoming-ca-file")).value_or(QString());
    if (!file.isEmpty() && m_options.incomingUrl.scheme() != u"https" &&
        m_options.statusUrl.scheme() != u"https") {
        return fail(
            QStringLiteral("--incoming-ca-file is for an https:// --incoming-url or --status-url"));
    }
    m_options.incomingCaFile = file;
    return true;
}

// The file's program line, split as a shell splits one, but with no expansion of any kind; an
// --exec on the command line wins over it.
bool GatewayCommandLine::readConfiguredExec()
{
    // The command line wins as a whole: the file's arguments are not added to the program given
    // there.
    if (!m_options.execProgram.isEmpty() || !m_configured.contains(QStringLiteral("exec"))) {
        return true;
    }
    // QSettings has already taken away one level of quoting, hence the backslashes in the file.
    // exec=/bin/x \"a b\" arrives as /bin/x "a b" and is split into /bin/x and the one argument a
    // b.
    QStringList program = QProcess::splitCommand(m_configured.value(QStringLiteral("exec")));
    if (program.isEmpty() || program.constFirst().isEmpty()) {
        return fail(QStringLiteral("exec= in %1 names no PROGRAM")
                        .arg(m_parser.value(QStringLiteral("config"))));
    }
    // takeFirst() removes the program from the list, so that what is left is exactly its
    // arguments.
    m_options.execProgram = program.takeFirst();
    m_options.execArguments = program;
    return true;
}

bool GatewayCommandLine::readExecTimeout()
{
    const std::optional<QString> text = value(QStringLiteral("exec-timeout"));
    if (!text) {
        return true;
    }
    // Runs after readConfiguredExec(), so a program from the file counts as well as one from the
    // command line.
    if (m_options.execProgram.isEmpty()) {
        return fail(QStringLiteral("--exec-timeout is for --exec"));
    }
    return ReadSecondsText(QStringLiteral("exec-timeout"), *text, MostExecSeconds,
                           &m_options.execTimeout, &m_error);
}

// Returns false in every case, so that a reader can store its reason and give up in one statement.
// Callers that return a pointer or an optional ignore the result.
bool GatewayCommandLine::fail(const QString &error)
{
    m_error = error;
    return false;
}

QString GatewayCommandLine::helpText() const
{
    // Qt's own help starts with a usage line and an empty line; section() drops these two, as the
    // usage here replaces them. Setting an application description on the parser would add lines
    // there and upset the cut. arg() applies to the first text alone, so a "%1" in an option's
    // description would stay as it is.
    return QStringLiteral("Usage: %1 --module [NAME=]URL [--module NAME=URL...] [options] "
                          "[--exec PROGRAM [ARG...]]\n\n"
                          "Takes SMS over HTTP, keeps them in a database and sends them "
                          "through its modules, one at a time each;\nstores the SMS the "
                          "modules receive and pushes them on. See telvor-gateway(8).\n\n")
               .arg(Latin(ProgramName)) +
           m_parser.helpText().section(u'\n', 2);
}

QString GatewayCommandLine::versionText()
{
    return VersionText(ProgramName);
}
