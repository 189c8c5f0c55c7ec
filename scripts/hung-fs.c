// A file system whose listing of one folder never answers, as a share that stopped
// answering or a dying disk: for trying the window against it by hand.
//
// Build and mount (libfuse3-dev, scripts/install-deps.sh bench; as root, or with
// fuse3's fusermount3):
//   cc -O2 -Wall -o hung-fs scripts/hung-fs.c $(pkg-config --cflags --libs fuse3)
//   ./hung-fs /hung /mnt/share -f &     # the folder "hung" never lists
//   ./hung-fs / /mnt/dead -f &          # the root itself never lists
// Every folder answers what it is (getattr) at once; only the listing of the
// named folder waits, for good: a reader inside it cannot be killed, as with a
// real share. End it by killing the process with SIGKILL (SIGTERM waits for the
// listing that never ends), which cuts the connection and frees every reader,
// then `umount -l` the mount point.
//
// The tree: /ok (a.dll, b.exe), /hung (a.dll), /readme.txt.
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fuse.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

static const char* hung_path = "/hung";

struct entry {
  const char* path;
  int folder;
};

static const struct entry entries[] = {
    {"/", 1},          {"/ok", 1},         {"/ok/a.dll", 0},     {"/ok/b.exe", 0},
    {"/hung", 1},      {"/hung/a.dll", 0}, {"/readme.txt", 0},
};
static const char kContent[] = "not an image\n";

static const struct entry* find(const char* path) {
  for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i) {
    if (strcmp(entries[i].path, path) == 0) return &entries[i];
  }
  return NULL;
}

static int hung_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  const struct entry* e = find(path);
  if (e == NULL) return -ENOENT;
  memset(st, 0, sizeof *st);
  st->st_mode = e->folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
  st->st_nlink = e->folder ? 2 : 1;
  st->st_size = e->folder ? 0 : (off_t)(sizeof kContent - 1);
  return 0;
}

static int hung_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                        struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)offset, (void)fi, (void)flags;
  if (strcmp(path, hung_path) == 0) {
    // Never answers: the caller's thread waits in the kernel until the
    // connection is cut.
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t never = PTHREAD_COND_INITIALIZER;
    pthread_mutex_lock(&mutex);
    for (;;) pthread_cond_wait(&never, &mutex);
  }
  const struct entry* e = find(path);
  if (e == NULL || !e->folder) return -ENOENT;
  fill(buf, ".", NULL, 0, 0);
  fill(buf, "..", NULL, 0, 0);
  const size_t length = strcmp(path, "/") == 0 ? 0 : strlen(path);
  for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i) {
    const char* p = entries[i].path;
    if (strcmp(p, "/") == 0 || strncmp(p, path, length) != 0 || p[length] != '/') continue;
    const char* name = p + length + 1;
    if (strchr(name, '/') == NULL) fill(buf, name, NULL, 0, 0);
  }
  return 0;
}

static int hung_open(const char* path, struct fuse_file_info* fi) {
  (void)fi;
  const struct entry* e = find(path);
  return e == NULL ? -ENOENT : e->folder ? -EISDIR : 0;
}

static int hung_read(const char* path, char* buf, size_t size, off_t offset,
                     struct fuse_file_info* fi) {
  (void)path, (void)fi;
  const off_t length = (off_t)(sizeof kContent - 1);
  if (offset >= length) return 0;
  if ((off_t)size > length - offset) size = (size_t)(length - offset);
  memcpy(buf, kContent + offset, size);
  return (int)size;
}

static const struct fuse_operations operations = {
    .getattr = hung_getattr,
    .readdir = hung_readdir,
    .open = hung_open,
    .read = hung_read,
};

int main(int argc, char* argv[]) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s HUNG-FOLDER MOUNT-POINT [FUSE OPTIONS]\n", argv[0]);
    return 2;
  }
  hung_path = argv[1];
  argv[1] = argv[0];
  return fuse_main(argc - 1, argv + 1, &operations, NULL);
}
