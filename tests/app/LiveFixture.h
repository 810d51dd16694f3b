#pragma once
// The real panels and the real player window on an application state of the
// test's own, and a tracking server of the test's own on loopback, for the
// live values, the tracker monitor and the remote control.
#include "MediaAppState.h"
#include "MediaControlView.h"
#include "MediaMatrixView.h"
#include "MediaPlayerDlg.h"
#include "MessageBoxRecorder.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

class LiveFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_state.m_settings.m_nServerCount = 1;
        m_state.m_settings.m_ppszServers = {"127.0.0.1"};
        m_state.m_settings.m_bAutoConnect = false;
        ASSERT_TRUE(m_server.listen(QHostAddress::LocalHost));
        m_state.m_settings.m_nSocketPort = m_server.serverPort();
        m_pPlayer = std::make_unique<CMediaPlayerDlg>();
        OpenPanels();
    }
    void TearDown() override
    {
        m_pMatrix.reset();
        m_pControl.reset();
        m_pPlayer.reset();
    }

    void OpenPanels()
    {
        m_pControl = std::make_unique<CMediaControlView>();
        ASSERT_TRUE(m_pControl->Create(nullptr));
        m_pControl->OnInitialUpdate();
        m_pMatrix = std::make_unique<CMediaMatrixView>();
        ASSERT_TRUE(m_pMatrix->Create(nullptr));
        m_pMatrix->OnInitialUpdate();
    }

    // Connects the panel to the test's server and returns the server's end.
    QTcpSocket* ConnectPanel()
    {
        m_pControl->OnConnectButton();
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_server.hasPendingConnections(); }, 10000));
        QTcpSocket* pPeer = m_server.nextPendingConnection();
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_pControl->m_bConnected; }, 10000));
        return pPeer;
    }

    CMediaMatrixRow& Row(MediaProperty e) { return m_state.m_settings.m_aRows[static_cast<int>(e)]; }

    CMediaAppState m_state;
    MessageBoxRecorder m_boxes;
    QTcpServer m_server;
    std::unique_ptr<CMediaPlayerDlg> m_pPlayer;
    std::unique_ptr<CMediaControlView> m_pControl;
    std::unique_ptr<CMediaMatrixView> m_pMatrix;
};
