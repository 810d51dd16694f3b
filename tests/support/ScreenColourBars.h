#pragma once
// Whether colour bars (TestMedia's clips) fill an area of the screen: its
// upper half is lit and shows the bars' many colours (an empty player is
// black, an unpainted window one colour).
#include <QImage>
#include <QRect>

bool ColourBarsFill(const QRect& screenArea);
// The same test on a picture of the area.
bool ColourBarsIn(const QImage& image);
