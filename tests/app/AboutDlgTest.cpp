/*
 * Checks the About box from outside: its texts and layout, with the expected geometry computed
 * from the dialog font so that it holds at any font size, and that Enter accepts it.
 */
#include "AboutDlg.h"
#include "DialogUnits.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

TEST(AboutDlg, ShowsDialog100InDialogUnits)
{
    CAboutDlg dialog;
    const CDialogUnits du(DialogFont());
    EXPECT_EQ(dialog.windowTitle(), "About VeltraneMedia");
    EXPECT_EQ(dialog.size(), du.Size(214, 40));

    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), "Veltrane(tm) Media 1.0.1 (010305)");
    EXPECT_EQ(labels[0]->geometry(), du.Rect(5, 10, 115, 8));
    EXPECT_FALSE(labels[1]->text().isEmpty()) << "the notice of rights";
    EXPECT_EQ(labels[1]->geometry(), du.Rect(5, 25, 205, 8));

    auto* pOk = dialog.findChild<QPushButton*>("IDOK");
    ASSERT_NE(pOk, nullptr);
    EXPECT_EQ(pOk->text(), "OK");
    EXPECT_TRUE(pOk->isDefault());
    EXPECT_EQ(pOk->geometry(), du.Rect(160, 5, 50, 14));
}

TEST(AboutDlg, EnterClosesTheModalBoxWithOk)
{
    CAboutDlg dialog;
    // Queued beforehand because DoModal blocks: the timer can fire only once the box's own event
    // loop runs, and the key then ends that loop.
    QTimer::singleShot(0, &dialog, [&dialog] {
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    EXPECT_EQ(dialog.DoModal(), QDialog::Accepted);
}
