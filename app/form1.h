#pragma once

#include "toolkit.h"

// The line tester's one window: three rows that switch DTR, RTS and TXD, four
// rows that show CTS, DCD, DSR and RI, and the timer that polls them.
class TForm1 : public TForm {
    Q_OBJECT

public:
    TForm1();

    TButton* Button3;
    TButton* Button4;
    TButton* Button1;
    TButton* Button2;
    TButton* Button5;
    TButton* Button6;
    TPanel* Panel1;
    TPanel* Panel2;
    TPanel* Panel3;
    TPanel* Panel4;
    TPanel* Panel6;
    TPanel* Panel7;
    TPanel* Panel5;
    TButton* Button7;
    TButton* Button8;
    TButton* Button9;
    TButton* Button10;
    TTimer* Timer1;

    void Button1Click(TObject* Sender);
    void Button2Click(TObject* Sender);
    void Button3Click(TObject* Sender);
    void Button4Click(TObject* Sender);
    void Button5Click(TObject* Sender);
    void Button6Click(TObject* Sender);
    void FormCreate(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void Timer1Timer(TObject* Sender);
};

extern TForm1* Form1;
