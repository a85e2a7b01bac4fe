#include "system/draft_journal.h"

#include "markdown/text_edit.h"
#include "utils/regular_file.h"
#include "utils/safe_write.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char kMagic[8] = {'Q', 'V', 'D', 'J', '0', '0', '0', '1'};
constexpr qsizetype kHeaderSize = 8 + 8 + 8;
constexpr qsizetype kRecordHead = 4 + 4;
constexpr qsizetype kEditHead = 8 + 8;
// Far above anything folding lets the journal reach; a bound for reading it back.
constexpr qint64 kMaxJournal = qint64(1) << 31;

// FNV-1a over 64-bit words: stable across runs and builds, and quick on a 20 MB draft.
quint64 hashBytes(const char *data, qsizetype size)
{
    quint64 h = 0xcbf29ce484222325ULL;
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, 8);
        h = (h ^ word) * 0x100000001b3ULL;
    }
    for (; i < size; ++i)
        h = (h ^ quint8(data[i])) * 0x100000001b3ULL;
    return h ^ quint64(size);
}

quint64 hashText(const QString &text)
{
    return hashBytes(reinterpret_cast<const char *>(text.constData()), text.size() * 2);
}

QByteArray header(const QString &base)
{
    QByteArray out(kMagic, sizeof kMagic);
    out.resize(kHeaderSize);
    qToLittleEndian<quint64>(quint64(base.size()), out.data() + 8);
    qToLittleEndian<quint64>(hashText(base), out.data() + 16);
    return out;
}

} // namespace

DraftJournal::Replay DraftJournal::replay(const QString &path, const std::optional<QString> &base)
{
    Replay result;
    result.text = base;
    const FileRead file = readRegularFile(path, kMaxJournal);
    if (file.status == FileRead::Status::Missing)
        return result;
    if (!file.ok() || !base) {
        result.clean = false;
        return result;
    }
    const QByteArray &data = file.data;
    if (data.size() < kHeaderSize || std::memcmp(data.constData(), kMagic, sizeof kMagic) != 0
        || data.left(kHeaderSize) != header(*base)) {
        result.clean = false;
        return result;
    }
    QString text = *base;
    qsizetype at = kHeaderSize;
    while (at < data.size()) {
        if (data.size() - at < kRecordHead) {
            result.clean = false;
            break;
        }
        const quint32 length = qFromLittleEndian<quint32>(data.constData() + at);
        const quint32 check = qFromLittleEndian<quint32>(data.constData() + at + 4);
        const char *payload = data.constData() + at + kRecordHead;
        if (length < kEditHead || (length - kEditHead) % 2 != 0 || qint64(length) > data.size() - at - kRecordHead
            || quint32(hashBytes(payload, length)) != check) {
            result.clean = false;
            break;
        }
        const quint64 position = qFromLittleEndian<quint64>(payload);
        const quint64 removed = qFromLittleEndian<quint64>(payload + 8);
        if (position > quint64(text.size()) || removed > quint64(text.size()) - position) {
            result.clean = false;
            break;
        }
        const qsizetype inserted = qsizetype(length - kEditHead) / 2;
        text.replace(qsizetype(position), qsizetype(removed), reinterpret_cast<const QChar *>(payload + kEditHead),
                     inserted);
        result.edits = true;
        at += kRecordHead + length;
    }
    result.text = std::move(text);
    return result;
}

DraftJournal::DraftJournal(QString path)
    : m_path(std::move(path))
{
}

DraftJournal::~DraftJournal()
{
    closeFile();
}

void DraftJournal::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool DraftJournal::reset(const std::optional<QString> &base)
{
    closeFile();
    m_edits = false;
    m_size = 0;
    if (!base) {
        m_hasBase = false;
        return QFile::remove(m_path) || !QFile::exists(m_path);
    }
    const QByteArray head = header(*base);
    if (!writeFileSafely(m_path, head).ok()) {
        // Without a journal for this draft, edits cannot be recorded until the next fold.
        m_hasBase = false;
        return false;
    }
    m_hasBase = true;
    m_size = head.size();
    return true;
}

DraftJournal::Edit DraftJournal::diff(const QString &from, const QString &to)
{
    const auto [prefix, suffix] = markdown::commonEnds(from, to);
    return {prefix, from.size() - prefix - suffix, to.mid(prefix, to.size() - prefix - suffix)};
}

bool DraftJournal::append(const QList<Edit> &edits)
{
    if (!m_hasBase)
        return false;
    if (m_fd < 0) {
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (m_fd < 0)
            return false;
    }
    QByteArray records;
    for (const Edit &edit : edits) {
        const qsizetype inserted = edit.inserted.size();
        if (edit.removed == 0 && inserted == 0)
            continue;
        const quint32 length = quint32(kEditHead + inserted * 2);
        const qsizetype at = records.size();
        records.resize(at + kRecordHead + length);
        char *payload = records.data() + at + kRecordHead;
        qToLittleEndian<quint64>(quint64(edit.position), payload);
        qToLittleEndian<quint64>(quint64(edit.removed), payload + 8);
        std::memcpy(payload + kEditHead, edit.inserted.constData(), size_t(inserted) * 2);
        qToLittleEndian<quint32>(length, records.data() + at);
        qToLittleEndian<quint32>(quint32(hashBytes(payload, length)), records.data() + at + 4);
    }
    qsizetype done = 0;
    while (done < records.size()) {
        const ssize_t n = ::write(m_fd, records.constData() + done, size_t(records.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A part of a record would hide every later one: take it back.
            if (::ftruncate(m_fd, off_t(m_size)) != 0)
                m_hasBase = false;
            return false;
        }
        done += n;
    }
    if (!records.isEmpty()) {
        // Survives a crash of the whole system too, not only of the program.
        ::fdatasync(m_fd);
        m_edits = true;
    }
    m_size += records.size();
    return true;
}
