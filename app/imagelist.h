#pragma once

#include <QList>
#include <QPixmap>

// The entries of the window's LED pictures.
constexpr qint16 LedOffImage = 1;
constexpr qint16 LedOnImage = 2;

// The window's store of LED pictures, addressed by position from 1.
class ImageList
{
public:
    ImageList();

    int count() const { return int(m_images.size()); }
    // The picture of entry `index` (LedOffImage, LedOnImage); a null pixmap outside the list.
    QPixmap ListImage(qint16 index) const;

private:
    QList<QPixmap> m_images;
};
