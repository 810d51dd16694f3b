#pragma once
// A bin around one sink that keeps the sink's instant-rate request from the
// pipeline. The pipeline answers such a request by sending an event to
// itself, which takes its state lock; done from the streaming thread that
// posted the request, that deadlocks against any state change waiting for
// the same thread. The handler given here gets the request instead, and
// PassRateRequestOn hands it to the pipeline from a thread that may wait.
// The pipeline's answer, the sync-time event, reaches the sink from another
// thread as soon as the sink takes it, so that a sink busy rendering holds
// up neither the pipeline nor the next rate change; the sink takes them all,
// in turn.
#include <gst/gst.h>

// Called on a streaming thread; the handler owns pRequest and must not block.
using RateRequestHandler = void (*)(GstElement* pBin, GstMessage* pRequest, gpointer pData);

// Takes pSink (a full reference) and returns the bin as a full reference,
// with the sink's "sink" pad as its own.
GstElement* MakeRateRequestBin(GstElement* pSink, RateRequestHandler pHandler, gpointer pData);
// Lets a held request go on up from pBin as if the bin had never held it
// (the pipeline handles it on the calling thread). Takes pRequest.
void PassRateRequestOn(GstElement* pBin, GstMessage* pRequest);
