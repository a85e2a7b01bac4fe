#include "system/draft_journal.h"

#include "text/text_edit.h"
#include "utils/regular_file.h"
#include "utils/safe_write.h"

#include "io/qt/bridge.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// Version 1 records carry no length of the text they were made to; they are still read.
constexpr char kMagicV1[8] = {'Q', 'V', 'D', 'J', '0', '0', '0', '1'};
constexpr char kMagic[8] = {'Q', 'V', 'D', 'J', '0', '0', '0', '2'};
constexpr qsizetype kHeaderSize = 8 + 8 + 8;
constexpr qsizetype kRecordHead = 4 + 4;
constexpr qsizetype kEditHeadV1 = 8 + 8;
constexpr qsizetype kEditHead = 8 + 8 + 8;
// Folding keeps the journal near the size of the draft; a bound for reading it back.
constexpr qint64 kMaxJournal = qint64(1) << 30;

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

QByteArray header(const char (&magic)[8], const QString &base)
{
    QByteArray out(magic, sizeof magic);
    out.resize(kHeaderSize);
    qToLittleEndian<quint64>(quint64(base.size()), out.data() + 8);
    qToLittleEndian<quint64>(hashText(base), out.data() + 16);
    return out;
}

// The draft in chunks while a journal is replayed: an edit costs what its chunk costs,
// not what the text after it costs, so a replay is linear in the journal even when every
// edit is at the start of a long draft.
class ChunkedText
{
public:
    explicit ChunkedText(const QString &text)
        : m_size(text.size())
    {
        for (qsizetype at = 0; at < text.size(); at += kChunk)
            m_chunks.push_back(text.mid(at, kChunk));
        if (m_chunks.empty())
            m_chunks.emplace_back();
    }

    qsizetype size() const { return m_size; }

    // position and removed lie within the text.
    void replace(qsizetype position, qsizetype removed, const QChar *inserted, qsizetype count)
    {
        seek(position);
        const size_t c = m_at;
        const qsizetype offset = position - m_atStart;
        if (removed > 0)
            remove(c, offset, removed);
        if (count > 0) {
            m_chunks[c].insert(offset, inserted, count);
            m_size += count;
            split(c);
        }
        dropIfEmpty(c);
    }

    QString join() const
    {
        QString out;
        out.reserve(m_size);
        for (const QString &chunk : m_chunks)
            out += chunk;
        return out;
    }

private:
    static constexpr qsizetype kChunk = 2048;

    // Moves the cursor to the chunk that holds position, walking from where the last edit
    // was: typing stays near it.
    void seek(qsizetype position)
    {
        while (position < m_atStart) {
            --m_at;
            m_atStart -= m_chunks[m_at].size();
        }
        while (m_at + 1 < m_chunks.size() && position >= m_atStart + m_chunks[m_at].size()) {
            m_atStart += m_chunks[m_at].size();
            ++m_at;
        }
    }

    void remove(size_t c, qsizetype offset, qsizetype removed)
    {
        const qsizetype first = std::min(removed, m_chunks[c].size() - offset);
        m_chunks[c].remove(offset, first);
        qsizetype left = removed - first;
        size_t end = c + 1;
        while (left > 0 && left >= m_chunks[end].size()) {
            left -= m_chunks[end].size();
            ++end;
        }
        if (left > 0)
            m_chunks[end].remove(0, left);
        m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(c + 1), m_chunks.begin() + std::ptrdiff_t(end));
        m_size -= removed;
    }

    // A long insertion becomes chunks of its own, so that chunks stay short.
    void split(size_t c)
    {
        if (m_chunks[c].size() <= 2 * kChunk)
            return;
        const QString whole = std::move(m_chunks[c]);
        std::vector<QString> parts;
        for (qsizetype at = 0; at < whole.size(); at += kChunk)
            parts.push_back(whole.mid(at, kChunk));
        m_chunks[c] = std::move(parts.front());
        m_chunks.insert(m_chunks.begin() + std::ptrdiff_t(c + 1), std::make_move_iterator(parts.begin() + 1),
                        std::make_move_iterator(parts.end()));
    }

    void dropIfEmpty(size_t c)
    {
        if (!m_chunks[c].isEmpty() || m_chunks.size() == 1)
            return;
        m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(c));
        if (m_at == m_chunks.size()) {
            --m_at;
            m_atStart -= m_chunks[m_at].size();
        }
    }

    std::vector<QString> m_chunks;
    qsizetype m_size = 0;
    size_t m_at = 0;          // the cursor's chunk
    qsizetype m_atStart = 0;  // where it starts in the text
};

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
    const QByteArray head = data.left(kHeaderSize);
    const bool v1 = head == header(kMagicV1, *base);
    if (!v1 && head != header(kMagic, *base)) {
        result.clean = false;
        return result;
    }
    const qsizetype editHead = v1 ? kEditHeadV1 : kEditHead;
    ChunkedText text(*base);
    qsizetype at = kHeaderSize;
    while (at < data.size()) {
        if (data.size() - at < kRecordHead) {
            result.clean = false;
            break;
        }
        const quint32 length = qFromLittleEndian<quint32>(data.constData() + at);
        const quint32 check = qFromLittleEndian<quint32>(data.constData() + at + 4);
        const char *payload = data.constData() + at + kRecordHead;
        if (length < editHead || (length - editHead) % 2 != 0 || qint64(length) > data.size() - at - kRecordHead
            || quint32(hashBytes(payload, length)) != check) {
            result.clean = false;
            break;
        }
        const quint64 position = qFromLittleEndian<quint64>(payload);
        const quint64 removed = qFromLittleEndian<quint64>(payload + 8);
        const quint64 size = quint64(text.size());
        // An edit made to another text than this one would damage it: stop before it.
        if ((!v1 && qFromLittleEndian<quint64>(payload + 16) != size) || position > size
            || removed > size - position) {
            result.clean = false;
            break;
        }
        text.replace(qsizetype(position), qsizetype(removed), reinterpret_cast<const QChar *>(payload + editHead),
                     qsizetype(length - editHead) / 2);
        result.edits = true;
        at += kRecordHead + length;
    }
    result.text = text.join();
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
    m_file.close();
}

bool DraftJournal::reset(const std::optional<QString> &base)
{
    closeFile();
    m_edits = false;
    m_unsynced = false;
    m_size = 0;
    if (!base) {
        m_hasBase = false;
        return QFile::remove(m_path) || !QFile::exists(m_path);
    }
    const QByteArray head = header(kMagic, *base);
    if (!writeFileSafely(m_path, head).ok()) {
        // Without a journal for this draft, edits cannot be recorded until the next fold.
        m_hasBase = false;
        return false;
    }
    m_hasBase = true;
    m_size = head.size();
    m_length = base->size();
    return true;
}

DraftJournal::Edit DraftJournal::diff(const QString &from, const QString &to)
{
    const auto [prefix, suffix] = text::commonEnds(from, to);
    return {prefix, from.size() - prefix - suffix, to.mid(prefix, to.size() - prefix - suffix)};
}

bool DraftJournal::append(const QList<Edit> &edits)
{
    if (!m_hasBase)
        return false;
    if (!m_file.isOpen() && !m_file.open(io::nativePath(m_path))) {
        m_hasBase = false;
        return false;
    }
    QByteArray records;
    qsizetype length = m_length;
    for (const Edit &edit : edits) {
        const qsizetype inserted = edit.inserted.size();
        if (edit.removed == 0 && inserted == 0)
            continue;
        const quint32 size = quint32(kEditHead + inserted * 2);
        const qsizetype at = records.size();
        records.resize(at + kRecordHead + size);
        char *payload = records.data() + at + kRecordHead;
        qToLittleEndian<quint64>(quint64(edit.position), payload);
        qToLittleEndian<quint64>(quint64(edit.removed), payload + 8);
        qToLittleEndian<quint64>(quint64(length), payload + 16);
        std::memcpy(payload + kEditHead, edit.inserted.constData(), size_t(inserted) * 2);
        qToLittleEndian<quint32>(size, records.data() + at);
        qToLittleEndian<quint32>(quint32(hashBytes(payload, size)), records.data() + at + 4);
        length += inserted - edit.removed;
    }
    // A part of a record would hide every later one: a failed write is taken back. The
    // edits are then lost to the journal, so no later one may follow them: only a whole
    // store of the draft and a reset go on from here.
    if (!m_file.append(records.constData(), std::size_t(records.size()))) {
        m_file.truncate(m_size);
        m_hasBase = false;
        return false;
    }
    if (!records.isEmpty()) {
        m_edits = true;
        m_unsynced = true;
    }
    m_size += records.size();
    m_length = length;
    return true;
}

bool DraftJournal::sync()
{
    if (!m_unsynced)
        return true;
    m_unsynced = false;
    if (m_file.syncData())
        return true;
    m_hasBase = false;
    return false;
}
