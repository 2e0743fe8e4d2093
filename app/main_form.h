#pragma once

// The program's one window. CompareButton starts the Compare command, which
// asks for a first and a second file with COpenDialog, shows their paths in
// DisplayLine1 and DisplayLine2, and fills the report pane CRichEdit: a
// timestamped start line, the lines of the byte comparison (compare/), and
// a timestamped end line. The comparison runs beside the window, which stays
// painted and takes no input meanwhile; its lines are added once it has
// finished. The layout lives in the resource TCFORM.

#include "platform/dialogs.h"
#include "platform/forms.h"

class TCForm : public TForm {
public:  // published: bound by name to the layout
    TRichEdit* CRichEdit = nullptr;
    TButton* CompareButton = nullptr;
    TEdit* DisplayLine1 = nullptr;
    TOpenDialog* COpenDialog = nullptr;
    TEdit* DisplayLine2 = nullptr;
    TLabel* FirstFile = nullptr;
    TLabel* SecondFile = nullptr;
    void FormCreate(TObject* Sender);
    void CompareButtonClick(TObject* Sender);

public:
    TCForm();

protected:
    const char* ClassName() const override { return "TCForm"; }
    void Publish(Publisher& publisher) override;

private:
    void CompareFiles(const AnsiString& firstPath, const AnsiString& secondPath);
};

extern TCForm* CForm;
