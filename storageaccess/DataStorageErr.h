#pragma once

// Common root of the storage engine classes; it holds nothing.
class DataStorageErr
{
};
