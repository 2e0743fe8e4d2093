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
    AnsiString startLine = Messages[1] + TimeToStr(Time());
    CRichEdit->Lines->Add(startLine);
    // The start line is on the screen before the comparison starts, and
    // a screen reader says it, so that a long run is not silence.
    Repaint();
    CompareButton->Announce(startLine);
    CompareFiles(DisplayLine1->Text(), DisplayLine2->Text());
    CRichEdit->Lines->Add(Messages[2] + TimeToStr(Time()));
    // What a sighted user reads at once: the report after its start line.
    // The focus stays on the button, for the next run.
    TStringList outcome;
    for (int i = 1; i < CRichEdit->Lines->Count(); ++i)
        outcome.Add(CRichEdit->Lines->Strings(i));
    CompareButton->Announce(outcome.Text());
}
