#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <QThreadPool>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <utility>

namespace webdav {

class IncomingFile;

// Puts downloaded documents in place away from the event loop. Each commit flushes its
// file to disk before renaming it over the target; a flush waits for the disk, several
// at once share one journal commit, and none holds up the next transfer.
class Commits
{
public:
    // Commits under way at most; the one after waits for the oldest.
    static constexpr int kInFlight = 32;

    Commits();
    ~Commits();  // waits for every commit under way
    Commits(const Commits &) = delete;
    Commits &operator=(const Commits &) = delete;

    // Starts committing file, written in full and open. One the folder's entry keeps out
    // (IncomingFile::Placed::Kept) is not a failure.
    void start(std::unique_ptr<IncomingFile> file);

    // Whether a commit of the document name is under way.
    [[nodiscard]] bool pending(const QString &name) const;

    // Waits until at most room commits are under way; the name of the first that failed
    // among those waited for, if one did.
    [[nodiscard]] QCoro::Task<std::optional<QString>> settle(int room = 0);

private:
    QThreadPool m_pool;
    QList<std::pair<QFuture<bool>, QString>> m_pending;
};

} // namespace webdav
