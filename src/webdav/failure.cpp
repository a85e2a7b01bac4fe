/*
 * Turns a Failure into a short fixed English text, such as the one Connection::request puts in
 * Response::error beside the value itself. The texts carry no host, path or status number.
 */
#include "webdav/failure.h"

namespace webdav {

QString failureText(Failure failure)
{
    // With no default label, a compiler that checks enum switches can point out a Failure value
    // added without a text.
    switch (failure) {
    case Failure::None: return {};
    case Failure::MalformedUrl: return QStringLiteral("malformed server URL");
    case Failure::HostNotFound: return QStringLiteral("host not found");
    case Failure::ConnectionRefused: return QStringLiteral("connection refused");
    case Failure::ConnectionClosed: return QStringLiteral("connection closed by the server");
    case Failure::ConnectionLost: return QStringLiteral("connection lost during the transfer");
    case Failure::ConnectTimeout: return QStringLiteral("connect timed out");
    case Failure::SendTimeout: return QStringLiteral("send timed out");
    case Failure::ReceiveTimeout: return QStringLiteral("receive timed out");
    // Shares its text with TlsFailed, so code that must tell the two apart has to compare the
    // Failure value, not the string.
    case Failure::TlsUntrusted: return QStringLiteral("TLS handshake failed");
    case Failure::TlsFailed: return QStringLiteral("TLS handshake failed");
    case Failure::NetworkError: return QStringLiteral("network error");
    case Failure::NoAnswer: return QStringLiteral("no HTTP answer");
    case Failure::BodyTooLarge: return QStringLiteral("answer too large");
    case Failure::HttpStatus: return QStringLiteral("unexpected HTTP status");
    case Failure::BadListing: return QStringLiteral("unreadable listing");
    case Failure::LocalReadFailed: return QStringLiteral("could not read the local file");
    case Failure::NotRegularFile: return QStringLiteral("not a regular file");
    case Failure::LocalFileTooLarge: return QStringLiteral("local file too large");
    case Failure::LocalWriteFailed: return QStringLiteral("could not write the local file");
    case Failure::Stopped: return QStringLiteral("stopped");
    }
    // Reached only by a value outside the cases above, and gives the same empty string as None.
    return {};
}

} // namespace webdav
