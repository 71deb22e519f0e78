#pragma once

#include <QPixmap>
#include <QWidget>

// A borderless picture box: draws its picture unscaled at its top-left corner, so that
// transparent pixels and any margin show the box's own background.
class PictureBox : public QWidget
{
    Q_OBJECT
public:
    explicit PictureBox(QWidget *parent = nullptr);

    QPixmap picture() const { return m_picture; }
    void setPicture(const QPixmap &picture);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
};
