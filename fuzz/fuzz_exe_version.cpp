// Output of the two "powershell" version queries -> the installed version found in a program
// folder. Input: the folder, the executable's file name, then for the product version query and
// the file version query each an exit-code line and its output, ended by a zero byte. The
// machine answers from the input; the file is always there.
//
// Checked against the detection steps and two facts of the platform, none of them taken from
// the hub's code:
// - PowerShell's verbatim (single-quoted) string: it opens and closes at any of the five single
//   quotation characters U+0027, U+2018, U+2019, U+201A and U+201B, and inside it two of them in
//   a row stand for one quote (the language does not say which of the two is kept, so both
//   readings must give the path). The command must read back as exactly the executable's path.
// - Windows allows no character from U+0000 to U+001F in a file or folder name, so a hint
//   holding one names nothing: nothing is found and no program is run for it.

#include "fuzz_support.h"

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
    QCoro::Task<int> execute(QString, QStringList) override { fuzz::fail("detection never runs an installer"); }
    bool startDetached(const QString &) override { fuzz::fail("detection never starts a program"); }
    void exitProcess(int) override { fuzz::fail("detection never ends the hub"); }
    std::optional<QString> environmentVariable(const QString &) const override { return std::nullopt; }
    bool directoryExists(const QString &) const override { return true; }
    bool fileExists(const QString &) const override { return true; }
};

bool isSingleQuote(QChar c) {
    switch (c.unicode()) {
    case 0x0027:  // apostrophe
    case 0x2018:  // left single quotation mark
    case 0x2019:  // right single quotation mark
    case 0x201A:  // single low-9 quotation mark
    case 0x201B:  // single high-reversed-9 quotation mark
        return true;
    default:
        return false;
    }
}

enum class KeptOfPair { first, second };

// The path a version query's command names, read as PowerShell reads it; nothing when the
// command is not "(Get-Item -LiteralPath <one verbatim string>).VersionInfo.<property>".
std::optional<QString> pathInCommand(const QString &command, const QString &property, KeptOfPair kept) {
    const QLatin1String head("(Get-Item -LiteralPath ");
    if (!command.startsWith(head) || command.size() <= head.size() || !isSingleQuote(command[head.size()]))
        return std::nullopt;
    QString path;
    qsizetype i = head.size() + 1;
    for (;; ++i) {
        if (i >= command.size())
            return std::nullopt;  // never closed
        if (!isSingleQuote(command[i])) {
            path += command[i];
            continue;
        }
        if (i + 1 < command.size() && isSingleQuote(command[i + 1])) {
            path += kept == KeptOfPair::first ? command[i] : command[i + 1];
            ++i;
            continue;
        }
        break;  // the closing quote
    }
    if (QStringView(command).mid(i + 1) != QString(QStringLiteral(").VersionInfo.") + property))
        return std::nullopt;
    return path;
}

bool namesNoWindowsFile(const QString &name) {
    for (const QChar c : name) {
        if (c.unicode() <= 0x1F)
            return true;
    }
    return false;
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

    if (namesNoWindowsFile(folder) || namesNoWindowsFile(executable)) {
        check(machine->runs.isEmpty(), "nothing is run for a name Windows cannot have");
        check(!info.version && !info.installLocation, "a name Windows cannot have finds nothing");
        return 0;
    }

    // The version steps: the product version unless the query failed, or gave nothing or
    // 0.0.0.0; then the file version unless that query failed or gave nothing; else 0.0.0.
    const Answer &product = machine->answers[0];
    const Answer &file = machine->answers[1];
    QStringList properties{QStringLiteral("ProductVersion")};
    QString want = QStringLiteral("0.0.0");
    if (product.exitCode == 0) {
        const QString productVersion = product.output.trimmed();
        if (!productVersion.isEmpty() && productVersion != QLatin1String("0.0.0.0")) {
            want = productVersion;
        } else {
            properties << QStringLiteral("FileVersion");
            if (file.exitCode == 0 && !file.output.trimmed().isEmpty())
                want = file.output.trimmed();
        }
    }

    check(machine->runs.size() == properties.size(), "the file version is asked only when the product version is missing",
          QString::number(machine->runs.size()));
    const QString path = folder + u'\\' + executable;
    for (qsizetype i = 0; i < properties.size(); ++i) {
        const QStringList &arguments = machine->runs[i];
        check(arguments.size() == 3 && arguments[0] == QLatin1String("-NoProfile") &&
                  arguments[1] == QLatin1String("-Command"),
              "powershell gets -NoProfile -Command and one command");
        for (const KeptOfPair kept : {KeptOfPair::first, KeptOfPair::second})
            check(pathInCommand(arguments[2], properties[i], kept) == path,
                  "the command reads back as the executable's path and nothing more", arguments[2]);
    }
    check(info.version == want, "the version found follows the version queries", info.version.value_or(QString()));
    check(info.installLocation == folder, "the folder is the install location");
    return 0;
}
