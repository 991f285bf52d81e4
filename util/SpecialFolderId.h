// SpecialFolderId: the small integers (0 to 32) that name the folders the
// installer uses, resolved by FileUtils::getSpecialFolderPath. "local" is
// the all-users domain, "user" the console user's domain (platform::Folders).
//
//   0  local Applications                 16 the program location
//   2  local Application Support          17 the folder holding the program
//   3  local Application Support          18 local App Support/Tarvo
//   9  the process's home folder          19 user App Support/Tarvo
//  10  user Documents                     20 shared user data/Tarvo
//  12  user Application Support           21 local App Support/Tarvo/QUIL
//  13  local shared user data             22 user App Support/Tarvo/QUIL
//  15  /tmp                               23 shared user data/Tarvo/QUIL
//  24  local Utilities/Pravik/            25 local App Support/Tarvo/QUIL/Vexapp
//  26  user App Support/Tarvo/QUIL/Vexapp 27 local App Support/Tarvo/Pravik/PRVRefs
//  28  local App Support/Tarvo/HSTRefs    29 local App Support/Tarvo/Hearthset
//  30  local Utilities/Tarvo Skyloom/     31 local Preferences
//  32  user home/Library/Logs (created)
//
// Ids 1, 4 to 8, 11, 14 and above 32 name no folder. Only 24 and 30 end in
// "/".
#ifndef JRX_UTIL_SPECIALFOLDERID_H
#define JRX_UTIL_SPECIALFOLDERID_H

typedef unsigned SpecialFolderId;

enum : SpecialFolderId {
    kSpecialFolderLocalApplications = 0,
    kSpecialFolderLocalApplicationSupport = 2,
    kSpecialFolderLocalApplicationSupport2 = 3,
    kSpecialFolderProcessHome = 9,
    kSpecialFolderUserDocuments = 10,
    kSpecialFolderUserApplicationSupport = 12,
    kSpecialFolderSharedUserData = 13,
    kSpecialFolderTemporary = 15,
    kSpecialFolderProgramLocation = 16,
    kSpecialFolderProgramParent = 17,
    kSpecialFolderLocalTarvo = 18,
    kSpecialFolderUserTarvo = 19,
    kSpecialFolderSharedTarvo = 20,
    kSpecialFolderLocalQuil = 21,
    kSpecialFolderUserQuil = 22,
    kSpecialFolderSharedQuil = 23,
    kSpecialFolderPravikUtilities = 24,
    kSpecialFolderLocalVexapp = 25,
    kSpecialFolderUserVexapp = 26,
    kSpecialFolderPrvRefs = 27,
    kSpecialFolderHstRefs = 28,
    kSpecialFolderHearthset = 29,
    kSpecialFolderSkyloomUtilities = 30,
    kSpecialFolderLocalPreferences = 31,
    kSpecialFolderUserLogs = 32,
    kSpecialFolderLast = 32
};

#endif
