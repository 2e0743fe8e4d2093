object CForm: TCForm
  Left = 200
  Top = 120
  BorderIcons = [biSystemMenu, biMinimize]
  BorderStyle = bsSingle
  Caption = 'CForm'
  ClientHeight = 300
  ClientWidth = 662
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  Position = poScreenCenter
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = 13
  object FirstFile: TLabel
    Left = 24
    Top = 64
    Height = 13
    Caption = 'FirstFile'
    FocusControl = DisplayLine1
  end
  object SecondFile: TLabel
    Left = 24
    Top = 96
    Height = 13
    Caption = 'SecondFile'
    FocusControl = DisplayLine2
  end
  object CRichEdit: TRichEdit
    Left = 24
    Top = 128
    Width = 609
    Height = 145
    ScrollBars = ssVertical
    TabOrder = 1
  end
  object CompareButton: TButton
    Left = 24
    Top = 8
    Width = 177
    Height = 41
    Caption = 'CompareButton'
    TabOrder = 0
    OnClick = CompareButtonClick
  end
  object DisplayLine1: TEdit
    Left = 104
    Top = 62
    Width = 529
    Height = 21
    TabOrder = 2
    Text = ''
  end
  object DisplayLine2: TEdit
    Left = 104
    Top = 94
    Width = 529
    Height = 21
    TabOrder = 3
    Text = ''
  end
  object COpenDialog: TOpenDialog
    Filter = 'Fichiers (*.*)|*.*'
    Left = 216
    Top = 8
  end
end
