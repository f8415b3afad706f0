#pragma once
// The model export settings dialog: model detail, texture size and quality
// and the sound format of an exported model file, and the export scene
// built from them. The model file and the player file share it.

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class SMBodyGenerator;
class SMScene;
class SMSound;
class TQXTrackBar;

class TSolExportForm : public QDialog
{
  public:
    explicit TSolExportForm(QWidget *owner = nullptr);
    ~TSolExportForm() override;

    // Shows the dialog on the export options; on Save stores the chosen
    // options and returns the export scene (owned by the caller), otherwise
    // null. The generator and the sound (which may be null) are not owned.
    SMScene *Execute(SMBodyGenerator *generator, SMSound *sound);
    // Builds the scene from the current control values and keeps it.
    void CreateScene();
    // Refreshes the detail, size, quality and sound format labels.
    void UpdateLabels();
    void DefaultButClick();
    void SoundFormatButClick();

    // The chosen output sound format.
    int32_t GetChannels() const { return FChannels; }
    int32_t GetBitsPerSample() const { return FBitsPerSample; }
    int32_t GetSamplesPerSecond() const { return FSamplesPerSecond; }

    // Controls, in declaration order.
    QLabel *Label1;
    QPushButton *Button1;
    QPushButton *Button2;
    QFrame *Shape1;
    QLabel *Label7;
    QGroupBox *GroupBox1;
    QLabel *Label2;
    QLabel *Label3;
    QLabel *Image1;
    QFrame *Panel3;
    QFrame *Panel2;
    QFrame *Panel1;
    TQXTrackBar *SizeTB;
    TQXTrackBar *CompressionTB;
    QLabel *SizeLabel;
    QLabel *CompressionLabel;
    QGroupBox *GroupBox2;
    QLabel *Label5;
    QLabel *SoundFormatLabel;
    QPushButton *SoundFormatBut;
    TQXTrackBar *DetailTB;
    QLabel *Label4;
    QLabel *DetailLabel;
    QPushButton *DefaultBut;

  private:
    SMBodyGenerator *FBodyGenerator = nullptr;
    SMSound *FSound = nullptr;
    std::unique_ptr<SMScene> FScene;
    int32_t FChannels = 1;
    int32_t FBitsPerSample = 16;
    int32_t FSamplesPerSecond = 22050;
};
