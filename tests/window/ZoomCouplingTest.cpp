// The zoom slider, the size boxes, Keep Ratio and the image control mirror the
// document: whatever a person does to them, each widget shows what the
// document holds. The coupling itself (which writes, in which order) is the
// document's, and checked in its tests.
#include "WindowTestSupport.h"

#include <QCheckBox>
#include <QLineEdit>

#include <functional>

namespace quill::test {
namespace {

    class ZoomCouplingTest : public WindowTest {
    protected:
        // Checks each coupled widget against the matching document getter. The size texts are
        // compared as std::string, so the box text must equal the document's text exactly,
        // including an empty or out-of-range entry.
        void expectWidgetsMirrorTheDocument()
        {
            const TDocument& doc = form->Document();
            EXPECT_EQ(form->WidthSpinEdit->Text().toStdString(), doc.SizeText(SizeBox::Width));
            EXPECT_EQ(form->HeightSpinEdit->Text().toStdString(), doc.SizeText(SizeBox::Height));
            EXPECT_EQ(form->WidthSpinEdit->Editing(), doc.Editing(SizeBox::Width));
            EXPECT_EQ(form->HeightSpinEdit->Editing(), doc.Editing(SizeBox::Height));
            EXPECT_EQ(form->ZoomTrackBar->Position(), doc.ZoomPosition());
            EXPECT_EQ(form->KeepRatioCheckBox->isChecked(), doc.KeepRatio());
            EXPECT_EQ(form->Image->Width(), doc.ImageWidth());
            EXPECT_EQ(form->Image->Height(), doc.ImageHeight());
            EXPECT_EQ(form->Image->Stretch(), doc.Stretch());
            EXPECT_EQ(form->SelectBevel->Visible(), doc.Selection().visible);
        }
    };

    TEST_F(ZoomCouplingTest, EveryWidgetShowsWhatTheDocumentHoldsAfterEachAction)
    {
        // Pairs a label, shown in any failure, with one step run on the form.
        struct Action {
            const char* name;
            std::function<void(TMainForm&)> run;
        };
        // Focuses the box and selects its whole text, so the typed keys replace what was there.
        // The text then arrives as real key events, as if a person had typed it, rather than
        // through SetText.
        auto type = [](TSpinEdit* box, const char* text) {
            box->lineEdit()->setFocus();
            box->lineEdit()->selectAll();
            QTest::keyClicks(box->lineEdit(), text);
        };
        // The steps run in order on one form, and each starts from the state the previous one
        // left. For example, "the edit ends" closes the width typing of 150, so reordering them
        // changes what each step checks.
        const Action actions[] = {
            { "slider 75", [](TMainForm& f) { f.ZoomTrackBar->SetPosition(75); } },
            { "slider 0 (the boxes' 1 and the long chain)", [](TMainForm& f) { f.ZoomTrackBar->SetPosition(0); } },
            { "width typed 150", [&](TMainForm& f) { type(f.WidthSpinEdit, "150"); } },
            { "the edit ends", [](TMainForm& f) { f.WidthSpinEdit->EndEdit(); } },
            { "height emptied", [](TMainForm& f) { f.HeightSpinEdit->SetText(QString()); } },
            { "the empty box shows its 1", [](TMainForm& f) { f.HeightSpinEdit->EndEdit(); } },
            { "Keep Ratio off", [](TMainForm& f) { f.KeepRatioCheckBox->setChecked(false); } },
            { "height up arrow", [](TMainForm& f) { f.HeightSpinEdit->upButton()->click(); } },
            { "slider 60 takes both boxes", [](TMainForm& f) { f.ZoomTrackBar->SetPosition(60); } },
            { "a selection", [](TMainForm& f) { DocumentTestAccess::ShowSelection(f.Document(), 5, 5, 50, 40); } },
            { "Keep Ratio on and a width typed drops it",
                [&](TMainForm& f) {
                    // Both changes happen in one action, so the mirror check runs only after the
                    // width is typed with Keep Ratio already on.
                    f.KeepRatioCheckBox->setChecked(true);
                    type(f.WidthSpinEdit, "33");
                } },
        };
        // The widgets are first checked on a freshly opened 300 by 200 picture, before any action.
        openPicture(300, 200);
        expectWidgetsMirrorTheDocument();
        for (const Action& action : actions) {
            // Adds the action's name to every failure reported in this pass of the loop.
            SCOPED_TRACE(action.name);
            action.run(*form);
            expectWidgetsMirrorTheDocument();
        }
        // The last typing dropped the selection: the caption is the title again.
        EXPECT_FALSE(form->Document().Selection().visible);
        EXPECT_EQ(caption(), QStringLiteral("picture.bmp \u2014 Quillmere"));
    }

    TEST_F(ZoomCouplingTest, BeforeAnyPictureTheBoxesKeepWhatIsTypedAndNothingIsResized)
    {
        // Records the image control's size so it can be compared after the slider and text
        // changes.
        QSize before = QSize(form->Image->Width(), form->Image->Height());
        form->ZoomTrackBar->SetPosition(90);
        // The text goes in through SetText without any clamping. Both the box and the document's
        // width text must then hold "-7" as entered.
        form->WidthSpinEdit->SetText(QStringLiteral("-7"));
        EXPECT_EQ(form->WidthSpinEdit->Text(), QStringLiteral("-7"));
        EXPECT_EQ(form->Document().SizeText(SizeBox::Width), "-7");
        // With no picture open, neither the slider at 90 nor the typed width may resize the image
        // control or turn on stretching.
        EXPECT_EQ(QSize(form->Image->Width(), form->Image->Height()), before);
        EXPECT_FALSE(form->Image->Stretch());
    }

} // namespace
} // namespace quill::test
