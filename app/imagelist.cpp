/*
 * Loads both LED pixmaps once at construction and serves them by one-based position: index 2 reads
 * slot 1.
 */
#include "app/imagelist.h"

ImageList::ImageList()
    : m_images{QPixmap(QStringLiteral(":/images/led1.png")),
               QPixmap(QStringLiteral(":/images/led2.png"))}
{}

QPixmap ImageList::ListImage(qint16 index) const
{
    if (index < 1 || index > count())
        return {};
    return m_images.at(index - 1);
}
