#include "text/draft_text.h"

#include <utility>

namespace text {

DraftText::DraftText(QString text, QObject *parent)
    : QObject(parent)
    , m_text(std::move(text))
{
}

void DraftText::setText(QString text)
{
    // The old text may be tens of megabytes: it goes once the new one is in place.
    QString old = std::exchange(m_text, std::move(text));
    Q_EMIT replaced();
}

void DraftText::edit(qsizetype position, qsizetype removed, QStringView inserted)
{
    Q_ASSERT(position >= 0 && removed >= 0 && position + removed <= m_text.size());
    TextEdit change{position, m_text.mid(position, removed), inserted.size()};
    m_text.replace(position, removed, inserted.data(), inserted.size());
    Q_EMIT changed(change);
}

void DraftText::editTo(QString after)
{
    const TextEdit change = diffTexts(m_text, after);
    m_text = std::move(after);
    Q_EMIT changed(change);
}

} // namespace text
