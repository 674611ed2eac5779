#ifndef SYSTEMERROR_H
#define SYSTEMERROR_H

#include <QString>

// The system's own words for an error, for every message that passes one
// on: errno and strerror on POSIX; on Windows the code of GetLastError or
// WSAGetLastError (Winsock sets no errno) and FormatMessage.
namespace SystemError {

// The last failed system call's error: errno, or GetLastError().
int last();
// The last failed socket call's error: errno, or WSAGetLastError(); 0
// after clearSocket() where the call that failed set none.
int lastSocket();
void clearSocket();
// The words for `code`, as the system gives them.
QString text(int code);

} // namespace SystemError

#endif // SYSTEMERROR_H
