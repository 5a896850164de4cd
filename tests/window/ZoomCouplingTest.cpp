// The zoom slider, the size boxes and the Keep Ratio coupling: which box writes
// happen in which order, and what size the image control ends with.
#include "WindowTestSupport.h"

#include <QCheckBox>
#include <QLineEdit>

#include <optional>

namespace quill::test {
namespace {

    class ZoomCouplingTest : public WindowTest {
    protected:
        // Records every program write that changes a box, as "W450" / "H300".
        void record()
        {
            QObject::connect(form->WidthSpinEdit, &TSpinEdit::valueWritten,
                [this](int v) { writes.push_back("W" + std::to_string(v)); });
            QObject::connect(form->HeightSpinEdit, &TSpinEdit::valueWritten,
                [this](int v) { writes.push_back("H" + std::to_string(v)); });
        }
        std::vector<std::string> writes;
    };

    struct CouplingCase {
        const char* name;
        int baseWidth, baseHeight;
        std::optional<int> slider; // move the slider here, or
        const char* widthText = nullptr; // replace the width box's text with this
        std::vector<std::string> writes;
        int endWidth, endHeight;
    };

    TEST_F(ZoomCouplingTest, KeepRatioChainsWriteInOrderAndStopAtTheFirstEqualText)
    {
        const CouplingCase cases[] = {
            { "300x200 slider 75", 300, 200, 75, nullptr, { "W450", "H300" }, 450, 300 },
            { "640x480 slider 51", 640, 480, 51, nullptr, { "W653", "H490" }, 653, 490 },
            { "3x5 slider 60", 3, 5, 60, nullptr, { "W4", "H7", "H6" }, 4, 6 },
            { "5x3 slider 75 rounds halves to even", 5, 3, 75, nullptr, { "W8", "H5", "H4", "W7" }, 7, 4 },
            { "300x200 slider 100", 300, 200, 100, nullptr, { "W600", "H400" }, 600, 400 },
            // A paste into the width box: the coupling writes only the height box.
            { "300x200 width typed 150", 300, 200, std::nullopt, "150", { "H100" }, 150, 100 },
            { "300x200 width changed to 1", 300, 200, std::nullopt, "1", { "H1" }, 1, 1 },
            { "300x200 width emptied", 300, 200, std::nullopt, "", { "H0", "H1" }, 1, 1 },
            { "300x200 slider 0", 300, 200, 0, nullptr, { "W0", "H0", "W1", "H1", "W2", "H0", "W0", "W1", "H1", "W2" },
                2, 1 },
        };
        for (const CouplingCase& c : cases) {
            SCOPED_TRACE(c.name);
            openPicture(c.baseWidth, c.baseHeight);
            writes.clear();
            QObject::disconnect(form->WidthSpinEdit, &TSpinEdit::valueWritten, nullptr, nullptr);
            QObject::disconnect(form->HeightSpinEdit, &TSpinEdit::valueWritten, nullptr, nullptr);
            record();
            if (c.slider) {
                form->ZoomTrackBar->SetPosition(*c.slider);
            } else {
                form->WidthSpinEdit->SetText(QString::fromUtf8(c.widthText));
                // Until the edit ends the box shows what was typed, also nothing.
                EXPECT_EQ(form->WidthSpinEdit->Text(), QString::fromUtf8(c.widthText));
                form->WidthSpinEdit->EndEdit();
            }
            EXPECT_EQ(writes, c.writes);
            EXPECT_EQ(form->WidthSpinEdit->Value(), c.endWidth);
            EXPECT_EQ(form->HeightSpinEdit->Value(), c.endHeight);
            EXPECT_EQ(form->Image->Width(), c.endWidth);
            EXPECT_EQ(form->Image->Height(), c.endHeight);
            EXPECT_TRUE(form->Image->Stretch());
            EXPECT_FALSE(form->Document().Busy());
        }
    }

    TEST_F(ZoomCouplingTest, WithoutKeepRatioTheBoxesAreIndependent)
    {
        openPicture(300, 200);
        form->KeepRatioCheckBox->setChecked(false);
        record();
        form->WidthSpinEdit->SetText(QString());
        EXPECT_EQ(writes, std::vector<std::string> {});
        EXPECT_EQ(form->WidthSpinEdit->Text(), QString());
        EXPECT_EQ(form->Image->Width(), 1);
        EXPECT_EQ(form->Image->Height(), 200);
        form->WidthSpinEdit->EndEdit();
        EXPECT_EQ(form->WidthSpinEdit->Text(), QStringLiteral("1"));
        EXPECT_EQ(form->Image->Width(), 1);

        // Typing into one box leaves the other alone; the slider writes both again.
        form->HeightSpinEdit->SetText(QStringLiteral("100"));
        EXPECT_EQ(form->Image->Height(), 100);
        EXPECT_EQ(form->WidthSpinEdit->Value(), 1);
        form->ZoomTrackBar->SetPosition(60);
        EXPECT_EQ(form->Image->Width(), 360);
        EXPECT_EQ(form->Image->Height(), 240);
    }

    TEST_F(ZoomCouplingTest, BeforeAnyPictureNothingIsCoupledOrResized)
    {
        record();
        QSize before = QSize(form->Image->Width(), form->Image->Height());
        form->ZoomTrackBar->SetPosition(90);
        EXPECT_TRUE(writes.empty()); // 0 x 0.9 is 0: the text stays "0"
        form->WidthSpinEdit->SetText(QStringLiteral("-7"));
        form->HeightSpinEdit->SetText(QStringLiteral("abc"));
        EXPECT_EQ(form->WidthSpinEdit->Text(), QStringLiteral("-7"));
        EXPECT_EQ(form->HeightSpinEdit->Text(), QStringLiteral("abc"));
        EXPECT_EQ(QSize(form->Image->Width(), form->Image->Height()), before);
        EXPECT_FALSE(form->Image->Stretch());
    }

    TEST_F(ZoomCouplingTest, TypingIntoTheBoxKeepsTheSliderAndDropsTheSelection)
    {
        openPicture(200, 100);
        form->KeepRatioCheckBox->setChecked(false);
        form->Document().ShowSelection(5, 5, 50, 40);
        ASSERT_TRUE(form->SelectBevel->Visible());
        form->WidthSpinEdit->lineEdit()->selectAll();
        QTest::keyClicks(form->WidthSpinEdit->lineEdit(), "100");
        EXPECT_EQ(form->Image->Width(), 100);
        EXPECT_EQ(form->Image->Height(), 100);
        EXPECT_EQ(form->ZoomTrackBar->Position(), 50);
        EXPECT_FALSE(form->SelectBevel->Visible());
        EXPECT_EQ(caption(), QStringLiteral("Quillmere"));
    }

    TEST_F(ZoomCouplingTest, BusyKeepsApplyImageSizeFromResizing)
    {
        openPicture(300, 200);
        form->Document().SetBusy(true);
        form->ZoomTrackBar->SetPosition(100);
        EXPECT_EQ(form->WidthSpinEdit->Value(), 600);
        EXPECT_EQ(form->Image->Width(), 300);
        EXPECT_TRUE(form->Document().Busy());
    }

} // namespace
} // namespace quill::test
