// A pipeline's owner let go of last by one of the pipeline's own streaming
// threads: it must still be taken down on its worker, since a streaming
// thread cannot wait for itself to stop.
#include "PipelineWorker.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct Teardown {
    std::mutex mutex;
    std::condition_variable done;
    bool bDone = false;
    std::thread::id destroyedOn;
    std::thread::id streamingThread;
    GstStateChangeReturn eResult = GST_STATE_CHANGE_FAILURE;
    int nWarnings = 0;  // GStreamer's, while the test runs
};

// What the engine keeps per file: a pipeline and the worker that takes it down.
struct Owner {
    std::unique_ptr<CPipelineWorker> pWorker;
    GstElement* pPipeline = nullptr;
    Teardown* pTeardown = nullptr;
    ~Owner()
    {
        const GstStateChangeReturn eResult = gst_element_set_state(pPipeline, GST_STATE_NULL);
        gst_object_unref(pPipeline);
        std::lock_guard lock(pTeardown->mutex);
        pTeardown->destroyedOn = std::this_thread::get_id();
        pTeardown->eResult = eResult;
        pTeardown->bDone = true;
        pTeardown->done.notify_all();
    }
};

// The only reference left, handed to the first buffer's streaming thread.
std::mutex g_heldMutex;
std::shared_ptr<Owner> g_pHeld;

void OnHandoff(GstElement*, GstBuffer*, GstPad*, gpointer pData)
{
    std::shared_ptr<Owner> pOwner;
    {
        std::lock_guard lock(g_heldMutex);
        pOwner = std::move(g_pHeld);
    }
    if (!pOwner)
        return;
    auto* pTeardown = static_cast<Teardown*>(pData);
    {
        std::lock_guard lock(pTeardown->mutex);
        pTeardown->streamingThread = std::this_thread::get_id();
    }
    pOwner.reset();  // the last reference goes here, on the streaming thread
}

void CountWarning(const gchar*, GLogLevelFlags, const gchar*, gpointer pData)
{
    auto* pTeardown = static_cast<Teardown*>(pData);
    std::lock_guard lock(pTeardown->mutex);
    ++pTeardown->nWarnings;
}

TEST(PipelineTeardown, LastReferenceDroppedOnAStreamingThreadIsReleasedOnTheWorker)
{
    gst_init(nullptr, nullptr);
    Teardown teardown;
    const guint nHandler = g_log_set_handler("GStreamer", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                                             CountWarning, &teardown);
    auto pGroup = std::make_shared<CPipelineWorkerGroup>();
    auto* pNew = new Owner;
    pNew->pWorker = std::make_unique<CPipelineWorker>(pGroup);
    pNew->pTeardown = &teardown;
    GError* pError = nullptr;
    pNew->pPipeline = gst_parse_launch("fakesrc num-buffers=-1 sizetype=fixed sizemax=64 ! queue "
                                       "! fakesink name=sink signal-handoffs=true sync=false",
                                       &pError);
    ASSERT_EQ(pError, nullptr) << pError->message;
    gst_object_ref_sink(pNew->pPipeline);
    GstElement* pSink = gst_bin_get_by_name(GST_BIN(pNew->pPipeline), "sink");
    g_signal_connect(pSink, "handoff", G_CALLBACK(OnHandoff), &teardown);
    gst_object_unref(pSink);

    std::thread::id workerThread;
    pNew->pWorker->Post([&workerThread] { workerThread = std::this_thread::get_id(); });
    std::shared_ptr<Owner> pOwner = pNew->pWorker->ShareDestroyedHere(pNew);
    GstElement* pPipeline = pOwner->pPipeline;
    {
        std::lock_guard lock(g_heldMutex);
        g_pHeld = pOwner;
    }
    pOwner.reset();  // from here the streaming thread holds the only one
    ASSERT_NE(gst_element_set_state(pPipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    {
        std::unique_lock lock(teardown.mutex);
        ASSERT_TRUE(teardown.done.wait_for(lock, std::chrono::seconds(30), [&] { return teardown.bDone; }))
            << "the pipeline was never taken down";
        EXPECT_NE(teardown.streamingThread, std::thread::id()) << "no streaming thread held the last reference";
        EXPECT_NE(teardown.destroyedOn, teardown.streamingThread) << "taken down on its own streaming thread";
        EXPECT_EQ(teardown.destroyedOn, workerThread);
        EXPECT_EQ(teardown.eResult, GST_STATE_CHANGE_SUCCESS);
    }
    EXPECT_TRUE(pGroup->WaitAllEnded(std::chrono::seconds(30))) << "the worker did not end";
    g_log_remove_handler("GStreamer", nHandler);
    std::lock_guard lock(teardown.mutex);
    EXPECT_EQ(teardown.nWarnings, 0) << "GStreamer warned (a thread joining itself would)";
}

}  // namespace
