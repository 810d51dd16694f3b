// PlayerCrop on a real X server: two player windows side by side, the left
// one showing the left half of a clip of colour bars and the right one the
// right half, each scaled to fill its window. The bars are read back from
// the screen, so a crop that is missing, mirrored or cut elsewhere shows.
#include "PlayerTestSupport.h"
#include "SyncTestSupport.h"
#include "TestMedia.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The upper bars of the clip's test pattern, left to right (320 pixels wide).
enum class Bar { White, Yellow, Cyan, Green, Magenta, Red, Blue, Other };

const char* Name(Bar e)
{
    static const char* const kNames[] = {"white", "yellow", "cyan", "green", "magenta", "red", "blue", "other"};
    return kNames[int(e)];
}

Bar Classify(QRgb rgb)
{
    const auto on = [](int v) { return v > 140; };
    const auto off = [](int v) { return v < 70; };
    const int r = qRed(rgb), g = qGreen(rgb), b = qBlue(rgb);
    const auto is = [&](bool bR, bool bG, bool bB) {
        return (bR ? on(r) : off(r)) && (bG ? on(g) : off(g)) && (bB ? on(b) : off(b));
    };
    if (is(true, true, true)) return Bar::White;
    if (is(true, true, false)) return Bar::Yellow;
    if (is(false, true, true)) return Bar::Cyan;
    if (is(false, true, false)) return Bar::Green;
    if (is(true, false, true)) return Bar::Magenta;
    if (is(true, false, false)) return Bar::Red;
    if (is(false, false, true)) return Bar::Blue;
    return Bar::Other;
}

// Where a window of 200 x 300 showing 160 x 240 source pixels must show which bar.
struct Sample {
    int nX;
    Bar eBar;
};

class CropX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "needs an X server";
        UseFakeAudioSink();
    }

    CSyncClient ShowCropped(const std::string& strCrop, const std::string& strClip, int nLeft)
    {
        m_state.m_settings.m_strPlayerCrop = strCrop;
        CSyncClient client = MakeSyncClient(m_state, std::nullopt, {strClip});
        client.pWindow->ApplyProperty(MediaProperty::Size, true, true, false, Vector3{200.0, 300.0, 0.0});
        client.pWindow->ApplyProperty(MediaProperty::Position, true, true, false, Vector3{double(nLeft), 100.0, 0.0});
        client.pWindow->ShowFirst();
        return client;
    }

    // The bars at the samples' places in the client area of client's window, as the screen shows them.
    static std::vector<Bar> Seen(CSyncClient& client, const std::vector<Sample>& samples)
    {
        const QPoint corner = client.pWindow->mapToGlobal(QPoint(0, 0));
        const QImage image = QGuiApplication::primaryScreen()->grabWindow(0, corner.x(), corner.y(), 200, 300).toImage();
        std::vector<Bar> bars;
        for (const Sample& sample : samples)
            bars.push_back(Classify(image.pixel(sample.nX, 60)));
        return bars;
    }

    CMediaAppState m_state;
};

std::string Names(const std::vector<Bar>& bars)
{
    std::string str;
    for (Bar e : bars)
        str += std::string(str.empty() ? "" : ", ") + Name(e);
    return str;
}

TEST_F(CropX11Test, TwoCropsSideBySideShowTheTwoHalvesOfOnePicture)
{
    std::string strError;
    const std::string strClip = TestClip(ClipFormat::WebM, 10, &strError);
    ASSERT_FALSE(strClip.empty()) << strError;
    // Bars are 320/7 source pixels wide; a window pixel is 0.8 of a source pixel.
    const std::vector<Sample> left = {{28, Bar::White}, {86, Bar::Yellow}, {143, Bar::Cyan}};
    const std::vector<Sample> right = {{57, Bar::Magenta}, {114, Bar::Red}, {171, Bar::Blue}};
    CSyncClient a = ShowCropped("0,0,160,0", strClip, 100);
    CSyncClient b = ShowCropped("160,0,0,0", strClip, 302);
    const auto playing = [](CSyncClient& c) {
        return c.Engine().IsVideoVisible() && c.Engine().Position().value_or(0) > GST_SECOND / 2;
    };
    ASSERT_TRUE(WaitUntil([&] { return playing(a) && playing(b); }, 30000));

    const auto expected = [](const std::vector<Sample>& samples) {
        std::vector<Bar> bars;
        for (const Sample& sample : samples)
            bars.push_back(sample.eBar);
        return bars;
    };
    EXPECT_TRUE(WaitUntil([&] { return Seen(a, left) == expected(left); }, 10000))
        << "left window shows " << Names(Seen(a, left));
    EXPECT_TRUE(WaitUntil([&] { return Seen(b, right) == expected(right); }, 10000))
        << "right window shows " << Names(Seen(b, right));
    if (const char* pszShot = std::getenv("VELTRANE_SCREENSHOT"))
        QGuiApplication::primaryScreen()->grabWindow(0, 90, 90, 424, 322).save(QString::fromLocal8Bit(pszShot));
}

}  // namespace
