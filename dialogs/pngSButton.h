// The programs' own speed button: a self-painted control showing one to four state images
// side by side, an optional caption and a flat or raised frame; push, toggle or radio button.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <array>
#include <string>

class TBitmap32;
class TStream;

enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

class TPngSButton : public QWidget {
    Q_OBJECT
  public:
    explicit TPngSButton(QWidget* parent = nullptr);
    ~TPngSButton() override;

    // A picture with alpha (as read from a PNG); a null image is ignored.
    void SetGlyph(const QImage& picture);
    // A bitmap picture: every pixel of its bottom-left corner colour becomes transparent.
    void SetGlyph(const TBitmap32& bitmap);
    // Reads a PNG from the rest of Stream; false, with the glyph unchanged, when unreadable.
    bool LoadGlyph(TStream& stream);
    const QImage& Glyph() const { return FGlyph; }

    int NumGlyphs() const { return FNumGlyphs; }
    void SetNumGlyphs(int value);
    // One digit per state (up, down, disabled, hot): the image shown, 0 for none.
    std::string GlyphOrder() const;
    void SetGlyphOrder(const std::string& value);

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    bool Down() const { return FDown; }
    void SetDown(bool value);
    bool AllowAllUp() const { return FAllowAllUp; }
    void SetAllowAllUp(bool value);
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int value);
    bool Flat() const { return FFlat; }
    void SetFlat(bool value);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool value);
    bool AutoRefresh() const { return FAutoRefresh; }
    void SetAutoRefresh(bool value) { FAutoRefresh = value; }
    bool FilledDown() const { return FFilledDown; }
    void SetFilledDown(bool value);
    // The checker colours; a pattern already made keeps the colours it was made with.
    QColor DownColor1() const { return FDownColor1; }
    void SetDownColor1(const QColor& value) { FDownColor1 = value; }
    QColor DownColor2() const { return FDownColor2; }
    void SetDownColor2(const QColor& value) { FDownColor2 = value; }
    TButtonLayout Layout() const { return FLayout; }
    void SetLayout(TButtonLayout value);
    // -1 centres the glyph; other negative values are stored as -1.
    int Margin() const { return FMargin; }
    void SetMargin(int value);
    // -1 spaces automatically; other negative values are stored as -1.
    int Spacing() const { return FSpacing; }
    void SetSpacing(int value);
    QColor FontColorActive() const { return FFontColorActive; }
    void SetFontColorActive(const QColor& value);
    QColor FontColorDisabled() const { return FFontColorDisabled; }
    void SetFontColorDisabled(const QColor& value);
    // Code page 1250 text.
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& value);
    // The face colour; until set, the parent's background colour.
    QColor Color() const;
    void SetColor(const QColor& value);

    // Fires OnClick when the button is enabled.
    void Click();

    // The notices of the mouse entering and leaving, and of a sibling of the group being
    // pressed.
    void CMMouseEnter();
    void CMMouseLeave();
    void CMButtonPressed(int groupIndex, TPngSButton* sender);

  signals:
    void OnClick();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void Paint();
    void UpdateDownState(bool pressing);
    void UpdateOpacity();
    void Invalidate();
    void PaintNow();
    void ApplyGlyph(const QImage& picture);

    QImage FGlyph;
    int FNumGlyphs = 1;
    bool FEnabled = true;
    bool FDown = false;
    bool FAllowAllUp = false;
    int FGroupIndex = 0;
    bool FFlat = false;
    bool FTransparent = true;
    bool FAutoRefresh = true;
    bool FFilledDown = true;
    QColor FDownColor1;
    QColor FDownColor2;
    TButtonLayout FLayout = blGlyphLeft;
    int FMargin = -1;
    int FSpacing = 4;
    QColor FFontColorActive{0, 0, 255};
    QColor FFontColorDisabled{128, 128, 128};
    std::string FCaption;
    QColor FColor; // invalid until set: the parent's colour

    bool FHot = false;
    bool FPressing = false;
    bool FLatched = false;
    QImage FDownPattern;
    std::array<int, 4> FGlyphCells{}; // up, down, disabled, hot; 1-based image, 0 none
};
