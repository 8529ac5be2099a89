// The player's tale-open dialog: the editor's, with the choice between playing the chosen tale
// and making a self-running tale of it, and the program folder's tales when the tale folder
// holds none.
#pragma once

#include "frmOpen.h"

class TFormPlayerOpen : public TFormOpen {
    Q_OBJECT
  public:
    static constexpr int PlayerClientHeight = 311;

    explicit TFormPlayerOpen(QWidget* owner = nullptr);

  protected:
    // The smallest size the mode captions are shrunk to.
    static constexpr int MinCaptionPixels = 9;
    void FitModeCaptions();

    // The tale folder's tales; when it has none, the program folder becomes the tale folder
    // for the rest of the run and its tales are listed.
    void ListTales() override;
};
