// Parameter-set files: a camera's settings block and the pipeline's three
// look-up tables, named after the camera and the set, in the parameter
// directory. Version 3 is written; version 2 and the older tagged form are
// read and converted.
//
// Files are written to a temporary file and renamed over the old one, so a
// failed write leaves the old set intact; reads go into temporaries and reach
// the caller only when the whole file is valid. Not thread-safe: the owning
// camera serialises its calls.
#pragma once

#include <string>

#include "CameraParamBlock.h"
#include "DeviceTypes.h"

class CameraParameterBuilder {
public:
    // dir "/" name "_Cfg" suffix ".bin"; the name (friendly name for naming
    // mode 1, serial for 2, product name otherwise) comes from the camera and
    // is reduced to a plain file name. A null dir gives an empty name.
    static std::string ParameterFileName(const char* dir, int nameMode, int team, const tDevInfo& info);
    // Writes the defaults of the fields the files own; leaves the rest.
    static int DefaultParameters(tCameraParamBlock* block);

    // 0, or -1 when the file cannot be written (the old file stays).
    int CreateCfgFile(const char* path, tCameraParamBlock* block, const tLutTables* luts);
    // 0; -23 when the file cannot be opened; -1 for a file that is not a
    // complete, valid parameter set (block then holds the defaults, the
    // tables are untouched).
    int GetCfgFile(const char* path, tCameraParamBlock* block, tLutTables* luts);

    int SaveParameterSet(const char* dir, const tDevInfo& info, int nameMode, int team, tCameraParamBlock* block,
                         const tLutTables* luts);
    int LoadParameterSet(int nameMode, int team, const tDevInfo& info, const char* dir, tCameraParamBlock* block,
                         tLutTables* luts);
    int SaveParameterFile(const char* path, tCameraParamBlock* block, const tLutTables* luts);
    int LoadParameterFile(const char* path, tCameraParamBlock* block, tLutTables* luts);

    void SetOption(int value) { m_option = value; }
    int GetOption() const { return m_option; }

private:
    int m_option = 0;  // set by the owner; the file operations do not use it
};
