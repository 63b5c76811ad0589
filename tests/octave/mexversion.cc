// Test probe: TEXT = mexversion(FILE) loads the module FILE and returns what its mexVersion
// export returns, or [] when it exports none.
#include <dlfcn.h>

#include "mex.h"

extern "C" void mexFunction(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 1 || !mxIsChar(prhs[0])) mexErrMsgTxt("usage: TEXT = mexversion(FILE)");
  char path[4096];
  if (mxGetString(prhs[0], path, sizeof path) != 0) mexErrMsgTxt("path too long");
  void* module = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  if (module == nullptr) mexErrMsgTxt(dlerror());
  using Version = const char* (*)(void);
  const auto version = reinterpret_cast<Version>(dlsym(module, "mexVersion"));
  plhs[0] = version ? mxCreateString(version()) : mxCreateDoubleMatrix(0, 0, mxREAL);
  dlclose(module);
}
