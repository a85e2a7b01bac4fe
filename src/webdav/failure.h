#pragma once

#include <QString>

namespace webdav {

// Why a request or an operation failed, so that a caller can name the cause in the
// user's language. The detail (method, status, document) travels beside it.
enum class Failure {
    None,
    MalformedUrl,       // the bound URL cannot be used: no http(s) scheme, no host, bad syntax
    HostNotFound,
    ConnectionRefused,
    ConnectionClosed,   // the server closed the connection before the answer was complete
    ConnectionLost,     // the connection broke while the answer was arriving
    ConnectTimeout,
    SendTimeout,
    ReceiveTimeout,
    TlsUntrusted,       // the server's certificate did not verify against the system's trust store
    TlsFailed,          // any other TLS failure
    NetworkError,       // another transport failure
    NoAnswer,           // the exchange ended without an HTTP status
    BodyTooLarge,       // an answer longer than we accept
    HttpStatus,         // an answer arrived, with a status the operation does not accept
    BadListing,         // a 207 answer that cannot be read as a listing
    LocalReadFailed,    // the local document could not be opened or read
    NotRegularFile,     // the local document is a FIFO, device, folder or socket
    LocalFileTooLarge,  // the local document is larger than an upload may be
    LocalWriteFailed,
    Stopped,            // the caller asked a sync to stop
};

// The English text used so far for a failure without a status, e.g. "receive timed out".
[[nodiscard]] QString failureText(Failure failure);

} // namespace webdav
