#include "screens/personal_file_dialog.h"

#include <string>

#include "console/input_fields.h"
#include "files/event_log.h"
#include "platform/display.h"
#include "platform/keyboard.h"

void AskPersonalFile() {
  State.PersonalFileActive = false;
  platform::ClearScreen();
  platform::WriteLn("Please enter filename for your personal output file.");
  platform::WriteLn("Or leave empty if you don't want any");
  platform::WriteLn("");
  ShortText name;
  InputFileName(1, 5, name);
  if (name.empty()) return;
  platform::GotoXY(1, 14);
  State.PersonalFileName = CutToShortText(std::string(InstallDirectory) + "\\" + name + ".log");
  platform::WriteLn("You will find your Output File as " + State.PersonalFileName);
  platform::WriteLn("");
  platform::Write("Initiating File...");
  const bool earlier_error = TakePendingFileError();
  if (PersonalFileExists()) {
    if (earlier_error) SetPendingFileError();
    platform::WriteLn("not successfull");
    platform::WriteLn("File already exists! I will not overwrite it!");
  } else {
    CreatePersonalFile();
    if (earlier_error) SetPendingFileError();
    State.PersonalFileActive = true;
    fWriteEvent("Extra file initiated as: " + State.PersonalFileName);
    platform::WriteLn("OK!");
  }
  platform::WriteLn("Press any key to continue");
  platform::ReadKey();
  platform::ClearScreen();
}
