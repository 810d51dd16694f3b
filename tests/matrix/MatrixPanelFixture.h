#pragma once
// A matrix panel on an application state of the test's own, with one
// configured server and a player window that records what it is given.
#include "MatrixControls.h"
#include "MediaAppState.h"
#include "MediaMatrixView.h"

#include <QComboBox>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

class FakePlayer : public CPlayerWindowBase {
public:
    struct Call {
        MediaProperty eProperty;
        bool bUseX, bUseY, bUseZ;
        Vector3 vValue;
    };

    bool ApplyProperty(MediaProperty eProperty, bool bUseX, bool bUseY, bool bUseZ, Vector3 vValue) override
    {
        calls.push_back({eProperty, bUseX, bUseY, bUseZ, vValue});
        return true;
    }
    void SetFileList(std::span<const std::string> ppszFiles) override
    {
        fileLists.emplace_back(ppszFiles.begin(), ppszFiles.end());
    }

    std::vector<Call> calls;
    std::vector<std::vector<std::string>> fileLists;
};

class MatrixPanelTest : public ::testing::Test {
protected:
    static constexpr const char* kServer = "tracker.local";

    MatrixPanelTest()
    {
        Settings().m_nServerCount = 1;
        Settings().m_ppszServers = {kServer};
    }

    CMediaSettings& Settings() { return m_state.m_settings; }
    CMediaMatrixRow& Row(int i) { return m_state.m_settings.m_aRows[i]; }

    // Creates and builds the panel from the settings as they are now.
    CMediaMatrixView& OpenPanel()
    {
        m_pView = std::make_unique<CMediaMatrixView>();
        EXPECT_TRUE(m_pView->Create(nullptr));
        m_pView->OnInitialUpdate();
        return *m_pView;
    }

    template <typename T = QWidget>
    T* Control(int nID)
    {
        QWidget* p = FindControl(m_pView.get(), nID);
        EXPECT_NE(p, nullptr) << "no control " << nID;
        return qobject_cast<T*>(p);
    }

    static QStringList Items(const QComboBox* pBox)
    {
        QStringList items;
        for (int i = 0; i < pBox->count(); ++i)
            items << pBox->itemText(i);
        return items;
    }

    static QStringList DeviceNames()
    {
        QStringList names;
        for (const char* psz : g_DeviceNames)
            names << QString::fromLatin1(psz);
        return names;
    }

    // Declared first: the state outlives the panel, which clears its pointer in it.
    CMediaAppState m_state;
    FakePlayer m_player;
    std::unique_ptr<CMediaMatrixView> m_pView;
};
