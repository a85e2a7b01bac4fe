#include "utils/draft_store.h"

#include "system/preferences.h"

DraftStore::DraftStore(text::DraftText &draft)
    : QObject(&draft)
    , m_draft(draft)
{
    setObjectName(QStringLiteral("draftStore"));
    connect(&draft, &text::DraftText::replaced, this, [this] { m_stored = false; });
    connect(&draft, &text::DraftText::changed, this, &DraftStore::store);
}

DraftStore &DraftStore::of(text::DraftText &draft)
{
    if (auto *follower = draft.findChild<DraftStore *>(QStringLiteral("draftStore"), Qt::FindDirectChildrenOnly))
        return *follower;
    return *new DraftStore(draft);
}

void DraftStore::store(const text::TextEdit &edit)
{
    // The store writes off the UI thread and survives a restart and a crash.
    Preferences &prefs = Preferences::instance();
    const QString &text = m_draft.text();
    if (m_stored) {
        prefs.editDraft(edit, text);
        return;
    }
    // Once whole, as a string of the store's own: the draft goes on changing in place.
    prefs.setText(QStringLiteral("mds"), QString(text.constData(), text.size()));
    m_stored = true;
}
