#include "platform/sha256.h"

#include <QByteArray>
#include <QtTest>

using namespace quendra::platform;

// The digest behind the installer check, on each system's own crypto library: the published
// FIPS 180-4 examples, and the same digest however the bytes are cut into pieces (a download
// hands them over chunk by chunk, in sizes the network decides).
class Sha256Test : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void knownDigests_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << QByteArray() << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("abc") << QByteArray("abc") << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        QTest::newRow("two blocks") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                    << "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
        QTest::newRow("a million a") << QByteArray(1000000, 'a')
                                     << "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    }
    void knownDigests() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, digest);
        Sha256 whole;
        whole.addData(bytes);
        QCOMPARE(whole.hexDigest(), digest);
    }

    void piecesGiveTheDigestOfTheWhole_data() {
        QTest::addColumn<qsizetype>("piece");
        for (const qsizetype piece : {1, 63, 64, 65, 1000, 65536, 262144})
            QTest::newRow(qPrintable(QString::number(piece))) << piece;
    }
    void piecesGiveTheDigestOfTheWhole() {
        QFETCH(qsizetype, piece);
        // Bytes of every value, in a length that is no multiple of a block or of the piece.
        QByteArray bytes(1000000 + 7, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 131 + i / 977) & 0xff);
        Sha256 whole;
        whole.addData(bytes);
        Sha256 inPieces;
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            inPieces.addData(QByteArrayView(bytes.constData() + at, qMin(piece, bytes.size() - at)));
        inPieces.addData(QByteArrayView());
        QCOMPARE(inPieces.hexDigest(), whole.hexDigest());
    }
};

QTEST_GUILESS_MAIN(Sha256Test)
#include "tst_sha256.moc"
