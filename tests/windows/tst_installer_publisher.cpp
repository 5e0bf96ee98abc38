// The installer publisher check through Windows' own WinVerifyTrust: stand-in installers signed
// with test certificates (tests/windows/publisher/sign_stand_ins.sh, at build time), whose root
// the test puts into the machine's trusted root store for its run.

#include "core/errors.h"
#include "platform/installer_publisher.h"
#include "platform/machine.h"
#include "services/installer_service.h"
#include "support/await_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <wincrypt.h>

using namespace quendra;
using quendra::test::awaitTask;

namespace {

const QString kPublisher = QStringLiteral("Quendra Labs (test)");

// Where the build signed them; none where it could not.
QString standIns() {
#ifdef QUENDRA_SIGNED_STAND_INS
    return QStringLiteral(QUENDRA_SIGNED_STAND_INS);
#else
    return QString();
#endif
}

}  // namespace

class InstallerPublisherTest : public QObject {
    Q_OBJECT

    QByteArray m_root;  // the test root, DER
    QTemporaryDir m_dir;
    int m_runs = 0;

    // Runs a copy of the stand-in through the installer service: the error's message, or empty
    // when it ran. `ran` tells whether the program started.
    QString install(const QString &name, const QString &publisher, bool selfUpdate, bool &ran) {
        // A folder of its own for each run, the file keeping its name (the messages give it).
        const QString folder = QDir(m_dir.path()).filePath(QString::number(++m_runs));
        const QString target = QDir(folder).filePath(name);
        if (!QDir().mkpath(folder) || !QFile::copy(QDir(standIns()).filePath(name), target))
            qFatal("cannot copy the stand-in %s", qPrintable(name));
        InstallerService service(systemMachine(), std::chrono::seconds(12), m_dir.path(), publisher);
        QString message;
        try {
            if (selfUpdate)
                awaitTask(service.installSelfUpdate(QDir::toNativeSeparators(target)));
            else
                awaitTask(service.install(QDir::toNativeSeparators(target)));
        } catch (const Error &error) {
            message = error.message();
        }
        ran = QFileInfo::exists(target + QStringLiteral(".ran"));
        return message;
    }

private Q_SLOTS:
    void initTestCase() {
        QFile file(standIns() + QStringLiteral("/test-root.cer"));
        if (file.open(QIODevice::ReadOnly))
            m_root = file.readAll();
        if (m_root.isEmpty())
            QSKIP("The signed stand-ins are made only where openssl and osslsigncode are (the Linux cross build)");
        // The machine's store: the user's asks a person to confirm every new root on Windows. No
        // context of the certificate is kept, so closing the store writes it where the chain
        // engine reads it.
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
        const bool added = store && CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                                     reinterpret_cast<const BYTE *>(m_root.constData()),
                                                                     DWORD(m_root.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                                     nullptr);
        if (store)
            CertCloseStore(store, 0);
        if (!added) {
            m_root.clear();
            QSKIP("The test root cannot be added to the machine's trusted roots (needs administrator rights)");
        }
    }
    void cleanupTestCase() {
        if (m_root.isEmpty())
            return;
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
        PCCERT_CONTEXT root = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(m_root.constData()),
                                                           DWORD(m_root.size()));
        if (store && root) {
            if (PCCERT_CONTEXT added = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr))
                CertDeleteCertificateFromStore(added);
        }
        if (root)
            CertFreeCertificateContext(root);
        if (store)
            CertCloseStore(store, 0);
    }

    void onlyThePinnedPublishersInstallersRun_data() {
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QString>("publisher");
        QTest::addColumn<QString>("message");  // empty: it runs
        QTest::newRow("signed by the pinned publisher") << "signed.exe" << kPublisher << QString();
        QTest::newRow("unsigned") << "unsigned.exe" << kPublisher
                                  << "The installer unsigned.exe is not signed, so it was not run.";
        QTest::newRow("another publisher")
            << "other-publisher.exe" << kPublisher
            << "The installer other-publisher.exe is signed by \"Someone Else Ltd\", not by \"Quendra Labs (test)\", so it was not run.";
        QTest::newRow("a byte changed after signing")
            << "changed-after-signing.exe" << kPublisher
            << "The installer changed-after-signing.exe was changed after it was signed, so it was not run.";
        QTest::newRow("the pinned name from an untrusted root")
            << "untrusted-root.exe" << kPublisher
            << "The signature of the installer untrusted-root.exe does not lead to a trusted certificate, so it was not run.";
        QTest::newRow("the pinned name from a root carried in the signature")
            << "self-made-root.exe" << kPublisher
            << "The signature of the installer self-made-root.exe does not lead to a trusted certificate, so it was not run.";
        QTest::newRow("the pinned name in other letters")
            << "signed.exe" << "quendra labs (TEST)"
            << "The installer signed.exe is signed by \"Quendra Labs (test)\", not by \"quendra labs (TEST)\", so it was not run.";
        QTest::newRow("nothing pinned: unsigned runs") << "unsigned.exe" << QString() << QString();
    }
    void onlyThePinnedPublishersInstallersRun() {
        QFETCH(QString, installer);
        QFETCH(QString, publisher);
        QFETCH(QString, message);
        bool ran = false;
        QCOMPARE(install(installer, publisher, false, ran), message);
        QCOMPARE(ran, message.isEmpty());
        if (message.isEmpty())
            return;
        // The hub's own update is held to the same check before its installer starts.
        QCOMPARE(install(installer, publisher, true, ran), message);
        QVERIFY(!ran);
    }
};

QTEST_GUILESS_MAIN(InstallerPublisherTest)
#include "tst_installer_publisher.moc"
