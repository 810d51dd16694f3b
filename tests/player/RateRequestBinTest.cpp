// The bin around each sink, on real GStreamer: the pipeline's answer to an
// instant rate change must not wait for a sink that is busy rendering.
#include "RateRequestBin.h"

#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Sync-time events a sink has taken, by seqnum, in the order it took them.
std::mutex g_takenMutex;
std::vector<guint32> g_taken;
gpointer g_pFakeSinkClass = nullptr;

std::vector<guint32> Taken()
{
    std::lock_guard lock(g_takenMutex);
    return g_taken;
}

// A fakesink that notes each sync-time event once its own handling, which
// waits for the lock the sink renders under, is done.
gboolean RecordingSendEvent(GstElement* pElement, GstEvent* pEvent)
{
    const bool bSyncTime = GST_EVENT_TYPE(pEvent) == GST_EVENT_INSTANT_RATE_SYNC_TIME;
    const guint32 nSeqnum = gst_event_get_seqnum(pEvent);
    const gboolean bResult = GST_ELEMENT_CLASS(g_pFakeSinkClass)->send_event(pElement, pEvent);
    if (bSyncTime) {
        std::lock_guard lock(g_takenMutex);
        g_taken.push_back(nSeqnum);
    }
    return bResult;
}

GType RecordingSinkType()
{
    static const GType type = [] {
        gst_object_unref(gst_object_ref_sink(gst_element_factory_make("fakesink", nullptr)));
        const GType parent = g_type_from_name("GstFakeSink");
        GTypeQuery query;
        g_type_query(parent, &query);
        GTypeInfo info{};
        info.class_size = guint16(query.class_size);
        info.instance_size = guint16(query.instance_size);
        info.class_init = [](gpointer pClass, gpointer) {
            g_pFakeSinkClass = g_type_class_peek_parent(pClass);
            GST_ELEMENT_CLASS(pClass)->send_event = RecordingSendEvent;
        };
        return g_type_register_static(parent, "VeltraneTestRecordingSink", &info, GTypeFlags(0));
    }();
    return type;
}

// A test source feeding the recording sink in its bin; the sink's rendering
// stops at its first buffer until Release, as an audio sink's does while its
// device has no room.
class RateRequestBinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        {
            std::lock_guard lock(g_takenMutex);
            g_taken.clear();
        }
        GstElement* pSink = GST_ELEMENT(g_object_new(RecordingSinkType(), nullptr));
        g_object_set(pSink, "sync", FALSE, "signal-handoffs", TRUE, nullptr);
        g_signal_connect(pSink, "handoff", G_CALLBACK(&RateRequestBinTest::OnHandoff), this);
        m_pPipeline = gst_pipeline_new(nullptr);
        gst_object_ref_sink(m_pPipeline);
        GstElement* pSource = gst_element_factory_make("audiotestsrc", nullptr);
        GstElement* pBin = MakeRateRequestBin(GST_ELEMENT(gst_object_ref_sink(pSink)), nullptr, nullptr);
        gst_bin_add_many(GST_BIN(m_pPipeline), pSource, pBin, nullptr);
        gst_object_unref(pBin);  // the pipeline holds its own
        ASSERT_TRUE(gst_element_link(pSource, pBin));
        ASSERT_NE(gst_element_set_state(m_pPipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_bRendering.load(); }, 10000)) << "the sink renders nothing";
    }

    void TearDown() override
    {
        Release();
        if (m_sender.joinable())
            m_sender.join();
        if (m_pPipeline != nullptr) {
            gst_element_set_state(m_pPipeline, GST_STATE_NULL);
            gst_object_unref(m_pPipeline);
        }
    }

    static void OnHandoff(GstElement*, GstBuffer*, GstPad*, gpointer pData)
    {
        auto* pSelf = static_cast<RateRequestBinTest*>(pData);
        std::unique_lock lock(pSelf->m_holdMutex);
        pSelf->m_bRendering = true;
        pSelf->m_held.wait(lock, [pSelf] { return pSelf->m_bReleased; });
    }

    void Release()
    {
        std::lock_guard lock(m_holdMutex);
        m_bReleased = true;
        m_held.notify_all();
    }

    static GstEvent* SyncTime(guint32 nSeqnum, double dRate)
    {
        GstEvent* pEvent = gst_event_new_instant_rate_sync_time(dRate, 0, 0);
        gst_event_set_seqnum(pEvent, nSeqnum);
        return pEvent;
    }

    GstElement* m_pPipeline = nullptr;
    std::thread m_sender;
    std::mutex m_holdMutex;
    std::condition_variable m_held;
    bool m_bReleased = false;
    std::atomic<bool> m_bRendering{false};
};

TEST_F(RateRequestBinTest, PipelineGoesOnWhileTheSinkRendersAndTheSinkGetsEveryAnswerInTurn)
{
    // As the pipeline answers three rate changes in a row.
    const std::vector<guint32> sent = {gst_util_seqnum_next(), gst_util_seqnum_next(), gst_util_seqnum_next()};
    std::atomic<int> nSent{0};
    m_sender = std::thread([this, &nSent, sent] {
        double dRate = 1.25;
        for (guint32 nSeqnum : sent) {
            if (gst_element_send_event(m_pPipeline, SyncTime(nSeqnum, dRate)))
                ++nSent;
            dRate -= 0.1;
        }
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return nSent.load() == 3; }, 10000))
        << "sending waited for the sink's rendering";
    EXPECT_TRUE(Taken().empty()) << "the sink took an event while it was rendering";

    Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Taken().size() >= sent.size(); }, 10000))
        << "the sink took " << Taken().size() << " of " << sent.size();
    // The sink adds up the time between answers: none left out, none out of turn.
    EXPECT_EQ(Taken(), sent);
}

}  // namespace
