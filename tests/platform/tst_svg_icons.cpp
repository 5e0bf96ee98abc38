// Icons come from the catalog's site, and an SVG renderer opens every file a picture names (on
// Windows a share on another host too, which sends the user's credentials there). An SVG icon,
// whether its address ends in .svg or its bytes tell it is one, is drawn only when it needs
// nothing but itself; anything else shows the letter tile, and no file is opened. On both systems.

#include "models/svg_references.h"
#include "screens/home/app_icon.h"
#include "support/tiny_http_server.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <memory>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/inotify.h>
#include <unistd.h>
#endif

using namespace quendra;
using quendra::test::TinyHttpServer;

namespace {

#ifdef Q_OS_WIN
// A named pipe whose every opening is counted. One instance always waits for a client, the first
// from the start; a thread of its own answers each opening with a few bytes and closes it, so a
// reader that opens the pipe never waits.
class OpenWatch {
public:
    OpenWatch() : m_name(QStringLiteral("\\\\.\\pipe\\quendra-icon-watch-%1").arg(QUuid::createUuid().toString(QUuid::Id128))) {
        HANDLE first = newInstance();
        m_thread = std::thread([this, first] { serve(first); });
    }
    ~OpenWatch() {
        m_stop = true;
        // Wakes the thread from its wait for a client.
        HANDLE wake = CreateFileW(path(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (wake != INVALID_HANDLE_VALUE)
            CloseHandle(wake);
        m_thread.join();
    }
    // The path to put in a picture.
    QString target() const { return m_name; }
    // A file name the renderer would take relative to the working folder; none here.
    QString relativeTarget() const { return {}; }
    bool opened() { return m_opens.exchange(0) > 0; }

private:
    const wchar_t *path() const { return reinterpret_cast<const wchar_t *>(m_name.utf16()); }
    HANDLE newInstance() const {
        return CreateNamedPipeW(path(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096,
                                4096, 0, nullptr);
    }
    void serve(HANDLE pipe) {
        while (pipe != INVALID_HANDLE_VALUE) {
            const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
            if (m_stop) {
                CloseHandle(pipe);
                return;
            }
            const HANDLE next = newInstance();
            if (connected) {
                ++m_opens;
                DWORD written = 0;
                WriteFile(pipe, "not a picture", 13, &written, nullptr);
                FlushFileBuffers(pipe);
                DisconnectNamedPipe(pipe);
            }
            CloseHandle(pipe);
            pipe = next;
        }
    }

    QString m_name;
    std::atomic<int> m_opens{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
#else
// A folder whose every file opening is seen through inotify, holding the target file and a file
// named like a fragment ("#...") that the renderer takes as a path relative to the working folder.
class OpenWatch {
public:
    OpenWatch() {
        QFile target(m_folder.filePath(QStringLiteral("target.png")));
        target.open(QIODevice::WriteOnly);
        QFile fragment(m_folder.filePath(QStringLiteral("#target")));
        fragment.open(QIODevice::WriteOnly);
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(m_fd, QFile::encodeName(m_folder.path()).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() { ::close(m_fd); }
    QString target() const { return m_folder.filePath(QStringLiteral("target.png")); }
    QString folder() const { return m_folder.path(); }
    QString relativeTarget() const { return QStringLiteral("#target"); }
    bool opened() {
        char events[4096];
        bool any = false;
        while (::read(m_fd, events, sizeof events) > 0)
            any = true;
        return any;
    }

private:
    QTemporaryDir m_folder;
    int m_fd = -1;
};
#endif

QByteArray pngBytes() {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray picture(const QByteArray &inner) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 10 10\">" +
           inner + "</svg>";
}

QByteArray imageOf(const QByteArray &reference) {
    return picture("<image width=\"10\" height=\"10\" xlink:href=\"" + reference + "\"/>");
}

quint32 crc32(const QByteArray &bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A gzip stream holding `bytes` in one stored block, as a compressed SVG (.svgz) is sent.
QByteArray gzipped(const QByteArray &bytes) {
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    const auto le16 = [&](quint16 v) { out.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto le32 = [&](quint32 v) { le16(quint16(v & 0xffff)); le16(quint16(v >> 16)); };
    out.append('\x01');
    le16(quint16(bytes.size()));
    le16(quint16(~quint16(bytes.size())));
    out.append(bytes);
    le32(crc32(bytes));
    le32(quint32(bytes.size()));
    return out;
}

// Placeholders in the table's documents: @TARGET@ the watched file, @RELATIVE@ the file named like
// a fragment, @PNG@ base64 of a PNG picture, @NESTED@ base64 of an SVG picture that names the
// watched file.
QByteArray filledIn(QByteArray document, const OpenWatch &watch) {
    const QByteArray nested = imageOf(watch.target().toUtf8()).toBase64();
    document.replace("@TARGET@", watch.target().toHtmlEscaped().toUtf8());
    document.replace("@RELATIVE@", watch.relativeTarget().toUtf8());
    document.replace("@PNG@", pngBytes().toBase64());
    document.replace("@NESTED@", nested);
    if (document.startsWith("gzip:"))
        document = gzipped(document.mid(5));
    return document;
}

// Draws the picture with the SVG renderer on its own, as the hub did before it looked first.
void renderUnchecked(const QByteArray &document) {
    QSvgRenderer renderer(document);
    QImage canvas(16, 16, QImage::Format_ARGB32);
    QPainter painter(&canvas);
    renderer.render(&painter);
}

// Whether the tile's fetch, watched from before it could end, drew a picture.
bool loaded(QSignalSpy &finished) {
    if (finished.isEmpty() && !finished.wait(15000))
        return false;
    return finished.first().first().toBool();
}

using Verdict = svg::Verdict;

}  // namespace

Q_DECLARE_METATYPE(svg::Verdict)

class SvgIconsTest : public QObject {
    Q_OBJECT

    TinyHttpServer m_server;
    QString m_workingFolder;

    // Serves the document under both kinds of address and gives whether each tile drew a picture.
    QPair<bool, bool> drawnAsIcons(const QByteArray &document) {
        const QString id = QUuid::createUuid().toString(QUuid::Id128);
        m_server.setResponse(QStringLiteral("/%1.svg").arg(id), {200, "image/svg+xml", document});
        // Named .png, told apart by its bytes.
        m_server.setResponse(QStringLiteral("/%1.png").arg(id), {200, "image/png", document});
        AppIcon vector(m_server.url() + QStringLiteral("/%1.svg").arg(id), QStringLiteral("Brevanta"));
        AppIcon raster(m_server.url() + QStringLiteral("/%1.png").arg(id), QStringLiteral("Brevanta"));
        QSignalSpy vectorFinished(&vector, &AppIcon::loadFinished);
        QSignalSpy rasterFinished(&raster, &AppIcon::loadFinished);
        const bool vectorDrawn = loaded(vectorFinished);
        const bool rasterDrawn = loaded(rasterFinished);
        // Whatever was loaded is drawn too.
        vector.grab();
        raster.grab();
        return {vectorDrawn && vector.showsVector(), rasterDrawn && raster.showsRaster()};
    }

private Q_SLOTS:
    void initTestCase() {
        qRegisterMetaType<svg::Verdict>();
        m_workingFolder = QDir::currentPath();
    }
    void cleanup() { QDir::setCurrent(m_workingFolder); }

    // Pictures that need more than themselves: each is refused for its reason, drawn by no tile,
    // and where the renderer on its own opens the watched file (checked in the same row, so the
    // watch is shown to see it), the tiles open nothing.
    void hostilePictures_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<svg::Verdict>("verdict");
        QTest::addColumn<bool>("rendererOpensTarget");

        const auto row = [](const char *name, const QByteArray &document, Verdict verdict, bool opens = false) {
            QTest::newRow(name) << document << verdict << opens;
        };
        const Verdict outside = Verdict::outsideReference;
        row("image naming a local file", imageOf("@TARGET@"), outside, true);
        row("image naming a share on another host", imageOf("\\\\quendra-share.example\\icons\\x.png"), outside);
        row("image naming a file: address", imageOf("file:///@TARGET@"), outside);
        row("image naming a web address", imageOf("https://tracker.example/pixel.png"), outside);
        row("image with an SVG picture inline, itself naming a file", imageOf("data:image/svg+xml;base64,@NESTED@"), outside);
        // (Opened through Qt's SVG image reader, where there is one.)
        row("image declared PNG whose bytes are an SVG picture naming a file", imageOf("data:image/png;base64,@NESTED@"),
            outside, QImageReader::supportedImageFormats().contains("svg"));
        row("inline picture of another type", imageOf("data:text/html;base64,PGI+aGk8L2I+"), outside);
        row("inline picture written with capitals", imageOf("DATA:image/png;base64,@PNG@"), outside);
        row("inline picture after a blank", imageOf(" data:image/png;base64,@PNG@"), outside);
        row("inline picture not in base64", imageOf("data:image/png,%89PNG"), outside);
        row("inline picture with a second payload", imageOf("data:image/png;base64,@PNG@base64,@NESTED@"), outside);
        row("inline picture that is not base64", imageOf("data:image/png;base64,@PNG@*"), outside);
#ifndef Q_OS_WIN
        // The renderer reads an <image> fragment as a file name in the working folder.
        row("image naming a fragment", imageOf("@RELATIVE@"), outside, true);
#endif
        row("feImage naming a file", picture("<filter id=\"f\"><feImage xlink:href=\"@TARGET@\"/></filter>"), outside);
        row("feImage naming a fragment", picture("<filter id=\"f\"><feImage xlink:href=\"#r\"/></filter><rect id=\"r\"/>"),
            outside);
        row("use of another document", picture("<use xlink:href=\"other.svg#a\"/>"), outside);
        row("pattern of another document", picture("<pattern id=\"p\" xlink:href=\"@TARGET@#q\"/>"), outside);
        row("link", picture("<a xlink:href=\"https://example.com/\"><rect width=\"5\" height=\"5\"/></a>"), outside);
        row("script", picture("<script xlink:href=\"@TARGET@\"/>"), outside);
        row("plain href", picture("<image width=\"10\" height=\"10\" href=\"@TARGET@\"/>"), outside);
        row("href under another prefix",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:q=\"http://www.w3.org/1999/xlink\">"
            "<image width=\"10\" height=\"10\" q:href=\"@TARGET@\"/></svg>",
            outside);
        row("href with an escaped character", imageOf("&#x2F;etc/passwd"), outside);
        row("url() in a presentation attribute", picture("<rect width=\"5\" height=\"5\" fill=\"url(other.svg#g)\"/>"), outside);
        row("url() in a style attribute", picture("<rect width=\"5\" height=\"5\" style=\"fill: url('@TARGET@')\"/>"), outside);
        row("url() with a blank before the parenthesis", picture("<rect width=\"5\" height=\"5\" filter=\"url (x.svg#f)\"/>"),
            outside);
        row("url() never closed", picture("<rect width=\"5\" height=\"5\" fill=\"url(#g\"/>"), outside);
        row("url() in a style sheet", picture("<style>rect { fill: url(@TARGET@) }</style>"), outside);
        row("url() in a style sheet in CDATA", picture("<style><![CDATA[rect { fill: url(x.svg#g) }]]></style>"), outside);
        row("style sheet importing another", picture("<style>@import \"x.css\";</style>"), outside);
        row("style sheet with an escape", picture("<style>rect { fill: \\75 rl(x.svg#g) }</style>"), outside);
        row("DOCTYPE", "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">" +
                           picture(""),
            Verdict::declarations);
        row("external entity", "<!DOCTYPE svg [<!ENTITY e SYSTEM \"@TARGET@\">]>" + picture("<text>&e;</text>"),
            Verdict::declarations);
        row("entities that multiply",
            "<!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>" + picture("<text>&b;</text>"),
            Verdict::declarations);
        row("style sheet instruction", "<?xml-stylesheet type=\"text/css\" href=\"x.css\"?>" + picture(""), Verdict::declarations);
        row("undeclared entity", picture("<text>&e;</text>"), Verdict::notXml);
        row("compressed", "gzip:" + imageOf("@TARGET@"), Verdict::notXml, true);
        row("not XML", "<svg><rect></svg>", Verdict::notXml);
        row("empty", "", Verdict::notXml);
        row("too many elements", picture(QByteArray("<g/>").repeated(svg::maxElements)), Verdict::tooLarge);
        row("nested too deeply", picture(QByteArray("<g>").repeated(svg::maxDepth) + QByteArray("</g>").repeated(svg::maxDepth)),
            Verdict::tooLarge);
    }

    void hostilePictures() {
        QFETCH(QByteArray, document);
        QFETCH(svg::Verdict, verdict);
        QFETCH(bool, rendererOpensTarget);

        OpenWatch watch;
#ifndef Q_OS_WIN
        QDir::setCurrent(watch.folder());
#endif
        const QByteArray picture = filledIn(document, watch);
        QCOMPARE(svg::inspect(picture), verdict);
        if (rendererOpensTarget) {
            renderUnchecked(picture);
            QVERIFY2(watch.opened(), "the renderer on its own opens the file: the watch must see it");
        }
        const auto [asVector, asRaster] = drawnAsIcons(picture);
        QVERIFY(!asVector);
        QVERIFY(!asRaster);
        QVERIFY2(!watch.opened(), "an icon tile opened a file");
    }

    // Pictures that need nothing but themselves are drawn, by either kind of address.
    void selfContainedPictures_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("shapes and a gradient") << picture("<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"#7C5CFF\"/>"
                                                      "</linearGradient></defs><rect width=\"10\" height=\"10\" fill=\"url(#g)\"/>");
        QTest::newRow("quoted fragment in a style") << picture("<rect id=\"r\" width=\"10\" height=\"10\" style=\"fill: url( '#g' )\"/>");
        QTest::newRow("use of an element") << picture("<defs><rect id=\"r\" width=\"10\" height=\"10\" fill=\"#0f0\"/></defs>"
                                                  "<use xlink:href=\"#r\"/>");
        QTest::newRow("inline PNG picture") << imageOf("data:image/png;base64,@PNG@");
        QTest::newRow("inline PNG picture across lines") << imageOf("data:image/PNG;base64,\n@PNG@\n");
        QTest::newRow("style sheet with colours") << picture("<style><![CDATA[rect { fill: #0f0 }]]></style>"
                                                         "<rect width=\"10\" height=\"10\"/>");
        QTest::newRow("declaration and comment") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- drawn by hand -->" +
                                                        picture("<rect width=\"10\" height=\"10\" fill=\"#0f0\"/>");
        QTest::newRow("as many elements as allowed") << picture(QByteArray("<g/>").repeated(svg::maxElements - 1));
        QTest::newRow("nested as deeply as allowed")
            << picture(QByteArray("<g>").repeated(svg::maxDepth - 2) + "<rect width=\"10\" height=\"10\"/>" +
                   QByteArray("</g>").repeated(svg::maxDepth - 2));
    }

    void selfContainedPictures() {
        QFETCH(QByteArray, document);
        OpenWatch watch;
        const QByteArray picture = filledIn(document, watch);
        QCOMPARE(svg::inspect(picture), Verdict::selfContained);
        const auto [asVector, asRaster] = drawnAsIcons(picture);
        QVERIFY(asVector);
        // Read by content only where Qt has its SVG image reader.
        QCOMPARE(asRaster, QImageReader::supportedImageFormats().contains("svg"));
        QVERIFY(!watch.opened());
    }
};

QTEST_MAIN(SvgIconsTest)
#include "tst_svg_icons.moc"
