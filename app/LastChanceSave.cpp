#include "LastChanceSave.h"

#include <QString>
#include <QtGlobal>
#include <cstdlib>
#include <mutex>

namespace {
std::function<void()>* g_pArmed = nullptr;
std::mutex g_mutex;
QtMessageHandler g_previousHandler = nullptr;

void OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& strMessage)
{
    // The warning is still printed, and first: it says why the program ends.
    if (g_previousHandler)
        g_previousHandler(type, context, strMessage);
    if (type == QtWarningMsg && CLastChanceSave::IsDisplayLossMessage(strMessage))
        CLastChanceSave::RunArmed();
}

void OnExit()
{
    CLastChanceSave::RunArmed();
}
}

CLastChanceSave::CLastChanceSave(std::function<void()> save)
{
    // Both hooks stay for the rest of the process and do nothing unarmed.
    static std::once_flag s_hooks;
    std::call_once(s_hooks, [] {
        std::atexit(OnExit);
        g_previousHandler = qInstallMessageHandler(OnMessage);
    });
    std::lock_guard lock(g_mutex);
    delete g_pArmed;
    g_pArmed = new std::function<void()>(std::move(save));
}

CLastChanceSave::~CLastChanceSave()
{
    Disarm();
}

void CLastChanceSave::Disarm()
{
    std::lock_guard lock(g_mutex);
    delete g_pArmed;
    g_pArmed = nullptr;
}

void CLastChanceSave::RunArmed()
{
    std::function<void()>* pSave = nullptr;
    {
        std::lock_guard lock(g_mutex);
        pSave = g_pArmed;
        g_pArmed = nullptr;
    }
    if (pSave == nullptr)
        return;
    (*pSave)();
    delete pSave;
}

bool CLastChanceSave::IsDisplayLossMessage(QStringView strMessage)
{
    // "The X11 connection broke (error N). Did the X11 server die?" when the
    // event queue finds the connection gone, "The X11 connection broke: TEXT
    // (code N)" from Xlib's I/O error handler.
    return strMessage.startsWith(QLatin1String("The X11 connection broke"));
}
