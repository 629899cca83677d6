// The page builders of the web servers, as the request handler calls them:
// every function takes the request's client context first and returns one
// complete HTML document (UTF-8). See the headers below for each group.
#pragma once

#include "web/pages/admission_pages.hpp"
#include "web/pages/data_pages.hpp"
#include "web/pages/home_pages.hpp"
#include "web/pages/page_frame.hpp"
