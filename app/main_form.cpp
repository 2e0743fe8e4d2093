#include "app/main_form.h"

#include "compare/compare_files.h"
#include "platform/forms.h"
#include "texts/texts.h"

TCForm* CForm = nullptr;

TCForm::TCForm() { ReadLayout("TCFORM"); }

void TCForm::Publish(Publisher& publisher)
{
    publisher.Component("CRichEdit", CRichEdit);
    publisher.Component("CompareButton", CompareButton);
    publisher.Component("DisplayLine1", DisplayLine1);
    publisher.Component("COpenDialog", COpenDialog);
    publisher.Component("DisplayLine2", DisplayLine2);
    publisher.Component("FirstFile", FirstFile);
    publisher.Component("SecondFile", SecondFile);
    publisher.Handler("FormCreate", this, &TCForm::FormCreate);
    publisher.Handler("CompareButtonClick", this, &TCForm::CompareButtonClick);
}

void TCForm::FormCreate(TObject* /*Sender*/)
{
    SetCaption(Captions[0]);
    CompareButton->SetCaption(Captions[1]);
    FirstFile->SetCaption(Captions[2]);
    SecondFile->SetCaption(Captions[3]);
    CRichEdit->SetAccessibleName(Captions[4]);
}

void TCForm::CompareFiles(const AnsiString& firstPath, const AnsiString& secondPath)
{
    // The report's lines belong to the window and may be touched only here:
    // the comparison, run aside while the window stays painted, gathers its
    // lines, and they are shown once it has finished.
    TStringList lines;
    RunWhileResponsive([&](const std::atomic<bool>& stopRequested) {
        CompareFileContents(firstPath, secondPath, lines, &stopRequested);
    });
    for (int i = 0; i < lines.Count(); ++i)
        CRichEdit->Lines->Add(lines.Strings(i));
}
