#pragma once

#include "text/draft_text.h"

#include <QObject>

// Keeps the stored draft "mds" following the edits of the draft: each edit goes to the
// store alone while the store holds the text it was made to, and the whole text goes
// after the draft was replaced (an opened document is stored only once it is edited).
class DraftStore : public QObject
{
    Q_OBJECT
public:
    // The follower of draft, made at the first call; it lives as long as draft.
    static DraftStore &of(text::DraftText &draft);
    // Whether the store holds the draft's text as it is now.
    void setStored(bool stored) { m_stored = stored; }

private:
    explicit DraftStore(text::DraftText &draft);
    void store(const text::TextEdit &edit);

    text::DraftText &m_draft;
    bool m_stored = false;
};
