// The hub's cost of reading a large catalog from the bytes of a response: decoding the body,
// parsing the JSON and building the catalog, beside Qt's own JSON parser on the same bytes.
//
//   bench_json [N]      (N catalog entries, default 2000)

#include "figures.h"
#include "models/catalog_entry.h"
#include "models/json.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

using namespace quendra;

namespace {

constexpr int kRounds = 7;

// Entries with every member the catalog knows, texts with escapes and non-ASCII letters.
QByteArray largeCatalog(int n) {
    QByteArray out = R"({"version":3,"baseUrl":"https://cdn.quendra.example/","apps":[)";
    for (int i = 0; i < n; ++i) {
        if (i)
            out += ',';
        const QByteArray id = "app" + QByteArray::number(i);
        out += R"({"id":")" + id + R"(","name":"Äpp \"N\u00famero\" )" + QByteArray::number(i) +
               R"(","tagline":"Roadmaps, timelines and reports for teams of every size.\nNow with Zürich time.",)"
               R"("iconPath":"/icons/)" + id + R"(.svg","productUrl":"https://)" + id + R"(.example/",)"
               R"("latestManifest":"/downloads/)" + id + R"(/latest.json","comingSoon":)" +
               (i % 5 ? "false" : "true") + R"(,"windows":{"registryGuid":"{B0000000-0000-0000-0000-)" +
               QByteArray::number(100000000000LL + i) + R"(}","executable":")" + id +
               R"(.exe","searchFolders":["Quendra Labs\\)" + id + R"(",")" + id + R"(",7,true]},)"
               R"("mac":{"bundleName":")" + id + R"(.app","downloadUrl":"/downloads/)" + id +
               R"(/mac.zip","filename":"mac.zip","sha256":null}})";
    }
    out += "]}";
    return out;
}

// What f creates and drops inside its body is also freed inside the measured time, so the figures
// include the cost of destroying the parsed values.
template <typename F>
double timeMs(F &&f) {
    QElapsedTimer timer;
    timer.start();
    f();
    return timer.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char **argv) {
    const int n = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 2000;
    const QByteArray body = largeCatalog(n);
    const QString contentType = QStringLiteral("application/json");

    qsizetype apps = 0, floorApps = 0;
    QList<double> parse, hub, floor;
    for (int round = 0; round < kRounds; ++round) {
        parse.append(timeMs([&] { json::parseObject(json::decodeBody(body, contentType)); }));
        // This repeats the decoding and parsing measured above, so the cost of building the
        // catalog alone is roughly the difference between the two figures.
        hub.append(timeMs([&] {
            const Catalog catalog = Catalog::fromJson(json::parseObject(json::decodeBody(body, contentType)),
                                                      QStringLiteral("https://quendra.example"));
            apps = catalog.apps().size();
        }));
        // The floor takes the bytes directly and builds no catalog. A body Qt could not parse
        // would give a count of 0, which shows in the printed line beside the hub's count.
        floor.append(timeMs([&] { floorApps = QJsonDocument::fromJson(body).object().value("apps").toArray().size(); }));
    }
    const double p = median(parse), h = median(hub), f = median(floor);
    std::printf("Catalog of %d entries, %.0f KiB (%lld read, %lld by the floor), median of %d rounds\n", n,
                body.size() / 1024.0, qint64(apps), qint64(floorApps), kRounds);
    std::printf("  %-52s %8.2f ms  %6.2f x floor\n", "hub: decode body and parse", p, p / f);
    std::printf("  %-52s %8.2f ms  %6.2f x floor\n", "hub: decode body, parse, Catalog::fromJson", h, h / f);
    std::printf("  %-52s %8.2f ms\n", "floor: QJsonDocument::fromJson on the same bytes", f);
    return 0;
}
