#pragma once

#include <QList>
#include <QPixmap>

// The window's store of LED pictures, addressed by position from 1.
class ImageList
{
public:
    ImageList();

    int count() const { return int(m_images.size()); }
    // The picture of entry `index` (1 = LED off, 2 = LED on); a null pixmap outside the list.
    QPixmap ListImage(qint16 index) const;

private:
    QList<QPixmap> m_images;
};
