#pragma once

#include "io/file_handle.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <memory>
#include <string>

namespace webdav {

class LocalFolder;
class Replaceable;

// A downloaded document on its way to a name in a folder: written under a short temporary
// name beside it (the document's own name may already be at the length limit), and put in
// place by a rename only when whole, so that a failure leaves no part of it behind.
class IncomingFile
{
public:
    enum class Placed { Replaced, Kept, Failed };

    // With replaceable, only an entry it holds, unchanged, is replaced (or no entry at all);
    // without, any regular file.
    IncomingFile(std::shared_ptr<const LocalFolder> folder, QString name,
                 std::shared_ptr<Replaceable> replaceable = {});
    ~IncomingFile();  // removes the temporary unless it was put in place
    IncomingFile(const IncomingFile &) = delete;
    IncomingFile &operator=(const IncomingFile &) = delete;

    // Creates the temporary; false when that fails.
    bool open();
    // Writes all of chunk; false when any of it could not be written.
    bool write(const QByteArray &chunk);

    // Flushes the file to disk and renames it over its name, unless the entry there may not
    // be replaced: a link, a FIFO, a device, a socket, a folder, or (with replaceable) a file
    // that is not one it holds as it was. Then the temporary goes and the entry stays:
    // Kept. Blocking: meant for a pool thread.
    Placed commit();

    const QString &name() const { return m_name; }

private:
    enum class Entry { Absent, Replaceable, Kept, Unknown };
    Entry judgeEntry();
    int moveIntoPlace(Entry entry);
    void recordPlaced();

    std::shared_ptr<const LocalFolder> m_folder;
    QString m_name;
    std::string m_encodedName;
    std::shared_ptr<Replaceable> m_replaceable;
    std::string m_tempName;
    io::FileHandle m_file;
    qint64 m_written = 0;
    bool m_placed = false;
    unsigned m_existingMode = 0;  // permissions of the entry replaced, kept by the new file
    QCryptographicHash m_digest;
};

} // namespace webdav
