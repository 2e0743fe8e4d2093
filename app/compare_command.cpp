// The Compare command: the click handler of CompareButton.

#include "app/main_form.h"

#include "platform/run_time.h"
#include "texts/texts.h"

void TCForm::CompareButtonClick(TObject* /*Sender*/)
{
    COpenDialog->Title = Messages[0];
    COpenDialog->DefaultExt = "";
    COpenDialog->FileName = "*.*";
    if (!COpenDialog->Execute())
        return;
    DisplayLine1->SetText(COpenDialog->FileName);

    COpenDialog->Title = Messages[3];
    COpenDialog->DefaultExt = "";
    COpenDialog->FileName = "*.*";
    if (!COpenDialog->Execute())
        return;
    DisplayLine2->SetText(COpenDialog->FileName);

    CRichEdit->Lines->Clear();
    CRichEdit->Lines->Add(Messages[1] + TimeToStr(Time()));
    // The start line is on the screen before the comparison starts.
    Repaint();
    CompareFiles(DisplayLine1->Text(), DisplayLine2->Text());
    CRichEdit->Lines->Add(Messages[2] + TimeToStr(Time()));
}
