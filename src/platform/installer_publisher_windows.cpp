#include "platform/installer_publisher.h"

#include "core/build_config.h"
#include "core/errors.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <wincrypt.h>
#include <wintrust.h>

#include <softpub.h>

#include <iterator>
#include <string>

namespace quendra::platform {

namespace {

// The signer's name as it may be shown: one line of printable text of a sensible length.
QString shown(QString name) {
    for (QChar &c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = u'?';
    }
    return name.size() > 128 ? name.left(128) + QStringLiteral("...") : name;
}

QString refusal(LONG status, const QString &file) {
    switch (static_cast<HRESULT>(status)) {
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
        return QStringLiteral("The installer %1 is not signed, so it was not run.").arg(file);
    case TRUST_E_BAD_DIGEST:
    case CRYPT_E_HASH_VALUE:
        return QStringLiteral("The installer %1 was changed after it was signed, so it was not run.").arg(file);
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case CERT_E_UNTRUSTEDTESTROOT:
    case TRUST_E_EXPLICIT_DISTRUST:
        return QStringLiteral("The signature of the installer %1 does not lead to a trusted certificate, so it was not run.")
            .arg(file);
    case CERT_E_EXPIRED:
        return QStringLiteral("The certificate that signed the installer %1 has expired, so it was not run.").arg(file);
    case CERT_E_REVOKED:
        return QStringLiteral("The certificate that signed the installer %1 has been revoked, so it was not run.").arg(file);
    default:
        return QStringLiteral("The signature of the installer %1 could not be verified (error 0x%2), so it was not run.")
            .arg(file)
            .arg(quint32(status), 8, 16, QLatin1Char('0'));
    }
}

}  // namespace

QString pinnedInstallerPublisher() { return QString::fromUtf8(build::installerPublisher); }

void requireInstallerPublisher(const QString &path, const QString &publisher) {
    if (publisher.isEmpty())
        return;
    const QString file = QFileInfo(path).fileName();
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();

    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = native.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // Revocation lists and answers only from the cache: no network wait before an install.
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    QString signer;
    bool trustedChain = false;
    if (status == ERROR_SUCCESS) {
        CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR *signerData = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        // Windows refuses a chain that does not end in a trusted root; Wine's WinVerifyTrust accepts
        // one, so the chain's own verdict is read as well.
        trustedChain = signerData && signerData->pChainContext &&
                       !(signerData->pChainContext->TrustStatus.dwErrorStatus &
                         (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_NOT_SIGNATURE_VALID));
        CRYPT_PROVIDER_CERT *certificate = signerData ? WTHelperGetProvCertFromChain(signerData, 0) : nullptr;
        if (certificate && certificate->pCert) {
            wchar_t name[512] = {};
            const DWORD length = CertGetNameStringW(certificate->pCert, CERT_NAME_ATTR_TYPE, 0,
                                                    const_cast<char *>(szOID_COMMON_NAME), name, DWORD(std::size(name)));
            if (length > 1)
                signer = QString::fromWCharArray(name, int(length - 1));
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    if (status != ERROR_SUCCESS)
        throw Error(refusal(status, file));
    if (!trustedChain)
        throw Error(refusal(CERT_E_UNTRUSTEDROOT, file));
    if (signer.isEmpty())
        throw Error(QStringLiteral("The installer %1 is signed by a certificate without a name, not by \"%2\", so it was "
                                   "not run.").arg(file, publisher));
    if (signer != publisher)
        throw Error(QStringLiteral("The installer %1 is signed by \"%2\", not by \"%3\", so it was not run.")
                        .arg(file, shown(signer), publisher));
}

}  // namespace quendra::platform
