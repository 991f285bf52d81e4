/* A small install library for the installed-packages query: it exports the
   query's entry points and answers with the file "packages.xml" in the
   folder handed to dxl_createLibraryRef. A file "fail-create" or "fail-info"
   in that folder makes the matching call fail. Built once as a whole
   library and once without dxl_getInstalledPackagesInfo. Each call appends
   its name to "calls.log" in the folder, so tests see that the reference was
   freed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct Ref {
    char folder[4096];
    char* text;
};

static void note(const struct Ref* ref, const char* what) {
    char path[4200];
    snprintf(path, sizeof(path), "%s/calls.log", ref->folder);
    FILE* f = fopen(path, "a");
    if (!f) return;
    fprintf(f, "%s\n", what);
    fclose(f);
}

static int exists(const struct Ref* ref, const char* name) {
    char path[4200];
    snprintf(path, sizeof(path), "%s/%s", ref->folder, name);
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    fclose(f);
    return 1;
}

int dxl_createLibraryRef(void** outRef, const char* dxlFolder) {
    if (!outRef || !dxlFolder) return 1;
    struct Ref* ref = calloc(1, sizeof(*ref));
    if (!ref) return 1;
    snprintf(ref->folder, sizeof(ref->folder), "%s", dxlFolder);
    note(ref, "create");
    if (exists(ref, "fail-create")) {
        free(ref);
        return 2;
    }
    *outRef = ref;
    return 0;
}

int dxl_freeLiraryRef(void** refp) {
    if (!refp || !*refp) return 1;
    struct Ref* ref = *refp;
    note(ref, "free");
    free(ref->text);
    free(ref);
    *refp = NULL;
    return 0;
}

#ifndef PACKAGES_DXL_WITHOUT_INFO
int dxl_getInstalledPackagesInfo(void* refp, char** outXml) {
    struct Ref* ref = refp;
    if (!ref || !outXml) return 1;
    note(ref, "info");
    if (exists(ref, "fail-info")) return 3;
    char path[4200];
    snprintf(path, sizeof(path), "%s/packages.xml", ref->folder);
    FILE* f = fopen(path, "rb");
    if (!f) return 4;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    if (size < 0) size = 0;
    free(ref->text);
    ref->text = malloc((size_t)size + 1);
    size_t got = ref->text ? fread(ref->text, 1, (size_t)size, f) : 0;
    fclose(f);
    if (!ref->text) return 5;
    ref->text[got] = 0;
    /* The text stays owned by the reference, as the caller never frees it. */
    *outXml = ref->text;
    return 0;
}
#endif
