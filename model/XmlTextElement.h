#pragma once

#include <QList>
#include <QPair>
#include <QString>

// An element as XmlTextWriter writes it: name, attributes in the order they
// were set, and child elements. Documents of this system carry no text nodes.
struct XmlTextElement
{
    explicit XmlTextElement(const QString &elementName = QString()) : name(elementName) {}

    void setAttribute(const QString &key, const QString &value) { attributes.append({key, value}); }

    QString name;
    QList<QPair<QString, QString>> attributes;
    QList<XmlTextElement> children;
};
