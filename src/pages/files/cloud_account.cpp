/*
 * Makes connections from the account in the app state and turns failed requests into text for the
 * user. A failure is first mapped to a string key, the key is looked up with str, and the
 * request's method is put in front.
 */
#include "pages/files/cloud_account.h"

#include "pages/hap_text.h"
#include "utils/app_state.h"
#include "webdav/connection.h"
#include "webdav/operations.h"

std::shared_ptr<webdav::Connection> boundConnection()
{
    return std::make_shared<webdav::Connection>(webdav::Account{app().davUrl, app().davAccount, app().davPassword});
}

QLabel *cloudDetailLabel(const QString &text)
{
    QLabel *label = hapLongText(text);
    label->setObjectName(QStringLiteral("cloudDetail"));
    return label;
}

namespace {

// Related failures share one text, and those that only break out get the general one at the end,
// None among them, so call this for failed results only. Without a default case, the compiler can
// warn about an enumerator not listed here.
const char *failureKey(webdav::Failure failure)
{
    using webdav::Failure;
    switch (failure) {
    case Failure::MalformedUrl:
        return "cloud_err_url";
    case Failure::ConnectTimeout:
    case Failure::SendTimeout:
    case Failure::ReceiveTimeout:
        return "cloud_err_timeout";
    case Failure::TlsUntrusted:
    case Failure::TlsFailed:
        return "cloud_err_tls";
    case Failure::HttpStatus:
        return "cloud_err_status";
    case Failure::LocalReadFailed:
    case Failure::NotRegularFile:
    case Failure::LocalFileTooLarge:
        return "cloud_err_local_read";
    case Failure::LocalWriteFailed:
        return "cloud_err_local_write";
    case Failure::BodyTooLarge:
    case Failure::BadListing:
        return "cloud_err_answer";
    case Failure::ConnectionLost:
        return "cloud_err_lost";
    case Failure::Stopped:
        return "cloud_stopped";
    case Failure::None:
    case Failure::HostNotFound:
    case Failure::ConnectionRefused:
    case Failure::ConnectionClosed:
    case Failure::NetworkError:
    case Failure::NoAnswer:
        break;
    }
    return "cloud_err_refused";
}

} // namespace

QString cloudFailureText(const webdav::Result &result)
{
    QString cause = str(failureKey(result.failure));
    // Only this text takes a number: a PUT answered with 507 gives "PUT: " and the cause with 507
    // filled in.
    if (result.failure == webdav::Failure::HttpStatus)
        cause = cause.arg(result.status);
    // A result without a method shows its cause alone.
    return result.method.isEmpty() ? cause : QString::fromLatin1(result.method) + QStringLiteral(": ") + cause;
}
