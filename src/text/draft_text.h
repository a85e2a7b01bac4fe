#pragma once

#include "text/text_edit.h"

#include <QObject>
#include <QString>
#include <QStringView>

#include <utility>

namespace text {

// The draft: the one text that the editor edits, the preview shows and the store keeps.
// It alone holds the characters. Followers read text() when told of a change and keep no
// share of it, so that an edit changes the string in place: a shared 20 MB draft is copied
// whole by its next edit.
class DraftText : public QObject
{
    Q_OBJECT
public:
    explicit DraftText(QString text = {}, QObject *parent = nullptr);

    const QString &text() const { return m_text; }
    qsizetype size() const { return m_text.size(); }

    // Puts another text in place, as opening a document does: no edit. Followers hear
    // replaced().
    void setText(QString text);
    DraftText &operator=(QString text)
    {
        setText(std::move(text));
        return *this;
    }

    // The characters [position, position + removed) become inserted: an edit, which
    // followers hear as changed().
    void edit(qsizetype position, qsizetype removed, QStringView inserted);
    // An edit that makes the text `after`, found by comparing both ends.
    void editTo(QString after);

Q_SIGNALS:
    void replaced();
    // After each edit; text() is the text after it.
    void changed(const text::TextEdit &edit);

private:
    QString m_text;
};

} // namespace text
