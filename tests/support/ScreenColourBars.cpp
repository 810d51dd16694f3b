/*
 * Grabs a screen area as an image and judges it by sparse samples of its upper half: there must be
 * enough distinct coarse colours, and nearly all samples must be lit.
 */
#include "ScreenColourBars.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <set>

bool ColourBarsFill(const QRect& screenArea)
{
    return ColourBarsIn(QGuiApplication::primaryScreen()
                            ->grabWindow(0, screenArea.x(), screenArea.y(), screenArea.width(), screenArea.height())
                            .toImage());
}

bool ColourBarsIn(const QImage& image)
{
    std::set<QRgb> colours;
    int nSamples = 0, nLit = 0;
    for (int y = 5; y < image.height() / 2; y += 10)
        for (int x = 5; x < image.width(); x += 10) {
            const QRgb rgb = image.pixel(x, y);
            // Only the top four bits of each channel count, so slight shades merge: 0x12 and 0x1F
            // both become 0x10.
            colours.insert(rgb & 0xF0F0F0);
            ++nSamples;
            nLit += std::max({qRed(rgb), qGreen(rgb), qBlue(rgb)}) > 60;
        }
    return nSamples > 0 && colours.size() >= 6 && nLit > 0.9 * nSamples;
}
