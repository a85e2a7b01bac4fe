#pragma once

#include <QHash>
#include <QString>

// A constant map from a string key to a display text; two exist, with the same keys.
class StringTable
{
public:
    explicit StringTable(QHash<QString, QString> texts) : m_texts(std::move(texts)) {}

    QString text(const char *key) const;
    QStringList keys() const { return m_texts.keys(); }
    bool contains(const QString &key) const { return m_texts.contains(key); }

private:
    QHash<QString, QString> m_texts;
};

const StringTable &englishStringTable();
const StringTable &chineseStringTable();
// Before start-up chooses a table.
const StringTable &emptyStringTable();
