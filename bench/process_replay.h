#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QStringList>

#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// Runs every logged stand-in call again (program and arguments separated by TABs), one after
// another, with posix_spawnp and waitpid and the output thrown away: what the stand-in
// processes cost without any of the hub around them. Gives milliseconds.
inline double replay(const QStringList &calls) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    for (const QString &call : calls) {
        QList<QByteArray> words;
        for (const QString &part : call.split(u'\t'))
            words.append(part.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
            waitpid(pid, nullptr, 0);
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    posix_spawn_file_actions_destroy(&actions);
    return ms;
}
