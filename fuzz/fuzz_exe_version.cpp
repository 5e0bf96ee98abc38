// Output of the two "powershell" version queries -> the installed version found in a program
// folder. Input: the folder, the executable's file name, then for the product version query and
// the file version query each an exit-code line and its output, ended by a zero byte. The
// machine answers from the input; the file is always there.

#include "fuzz_support.h"

#include "models/install_state.h"
#include "platform/machine.h"
#include "services/installed_version_service.h"

using namespace quendra;
using quendra::fuzz::check;

namespace {

struct Answer {
    int exitCode = 0;
    QString output;
};

class ScriptedMachine final : public Machine {
public:
    QList<Answer> answers;
    QList<QStringList> runs;

    QCoro::Task<ProcessOutput> run(QString program, QStringList arguments) override {
        check(program == QLatin1String("powershell"), "only powershell reads a version", program);
        runs.append(arguments);
        const Answer answer = answers.value(runs.size() - 1, Answer{1, QString()});
        co_return ProcessOutput{answer.exitCode, answer.output};
    }
    QCoro::Task<int> execute(QString, QStringList) override {
        fuzz::fail("detection never runs an installer");
    }
    bool startDetached(const QString &) override { fuzz::fail("detection never starts a program"); }
    void exitProcess(int) override { fuzz::fail("detection never ends the hub"); }
    std::optional<QString> environmentVariable(const QString &) const override { return std::nullopt; }
    bool directoryExists(const QString &) const override { return true; }
    bool fileExists(const QString &) const override { return true; }
};

// The path inside "(Get-Item -LiteralPath '...').VersionInfo.PROPERTY" as PowerShell reads a
// single-quoted string: a quote doubled is one quote, a single quote ends it.
std::optional<QString> literalPath(const QString &command, const QString &property) {
    static const QString quotes = QStringLiteral("'\u2018\u2019\u201A\u201B");
    const QString head = QStringLiteral("(Get-Item -LiteralPath '");
    if (!command.startsWith(head))
        return std::nullopt;
    QString path;
    qsizetype i = head.size();
    for (; i < command.size(); ++i) {
        const QChar c = command[i];
        if (!quotes.contains(c)) {
            path += c;
            continue;
        }
        if (i + 1 < command.size() && quotes.contains(command[i + 1])) {
            path += c;
            ++i;
            continue;
        }
        break;
    }
    if (command.mid(i) != QStringLiteral("').VersionInfo.") + property)
        return std::nullopt;
    return path;
}

bool hasControlCharacter(const QString &text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20; });
}

template <typename T>
T finished(QCoro::Task<T> task) {
    // The scripted machine answers at once, so the whole detection has run by now.
    std::optional<T> result;
    auto take = [&]() -> QCoro::Task<> { result = co_await task; };
    QCoro::Task<> taking = take();
    check(result.has_value(), "detection ends when the machine has answered");
    return std::move(*result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    const QString folder = input.utf8Line();
    const QString executable = input.utf8Line();
    auto machine = std::make_shared<ScriptedMachine>();
    for (int i = 0; i < 2; ++i) {
        const int exitCode = input.line().toInt();
        machine->answers.append({exitCode, fuzz::systemText(input.field('\0'))});
    }

    const InstalledVersionService service(machine);
    const InstalledAppInfo info = finished(service.installedFromDirectory(folder, executable));

    if (hasControlCharacter(folder) || hasControlCharacter(executable)) {
        check(machine->runs.isEmpty() && !info.isFound(), "a name with a control character is not looked for");
        return 0;
    }
    check(!machine->runs.isEmpty() && machine->runs.size() <= 2, "one or two version queries");
    const QString path = folder + u'\\' + executable;
    const QStringList properties{QStringLiteral("ProductVersion"), QStringLiteral("FileVersion")};
    for (qsizetype i = 0; i < machine->runs.size(); ++i) {
        const QStringList &arguments = machine->runs[i];
        check(arguments.size() == 3 && arguments[0] == QLatin1String("-NoProfile") &&
                  arguments[1] == QLatin1String("-Command"),
              "powershell gets -NoProfile -Command and one command");
        check(literalPath(arguments[2], properties[i]) == path, "the command reads back as the executable's path",
              arguments[2]);
    }

    // The product version unless it is empty or 0.0.0.0, then the file version, then 0.0.0.
    const Answer product = machine->answers[0];
    const Answer file = machine->answers[1];
    QString want = QStringLiteral("0.0.0");
    const QString productVersion = product.output.trimmed();
    const QString fileVersion = file.output.trimmed();
    const bool askFile = product.exitCode == 0 && (productVersion.isEmpty() || productVersion == QLatin1String("0.0.0.0"));
    if (product.exitCode == 0 && !askFile)
        want = productVersion;
    else if (askFile && file.exitCode == 0 && !fileVersion.isEmpty())
        want = fileVersion;
    check(machine->runs.size() == (askFile ? 2 : 1), "the file version is asked only when the product version is missing");
    check(info.version == want, "the version found follows the version queries", info.version.value_or(QString()));
    check(info.installLocation == folder, "the folder is the install location");
    check(info.isFound(), "a present executable counts as installed");
    return 0;
}
