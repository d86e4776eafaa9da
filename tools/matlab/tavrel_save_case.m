function tavrel_save_case(path, c)
% TAVREL_SAVE_CASE  Writes a tavrel MAT-file from a struct of its variables.
%   tavrel_save_case('case.mat', c)
%   c.delX, c.delY, c.delZ (m), c.delT (s): scalars; c.source: row vector, one sample per step
%   (0 or at least 2 samples); c.TE: 1 for TE, -1 for TM; c.objectMap2DLayer,
%   c.objectMap2DWire, c.objectMap3D: three-dimensional cell arrays of structs; optional
%   c.objectMap2DLayer_outputIndices etc.: 3-by-P matrices of probe cells counted from 0.
%   The file is a compressed level-5 MAT-file (-v7), which tavrel reads; Octave's default
%   save format is text and is not a MAT-file.
  need = {'delX', 'delY', 'delZ', 'delT', 'source', 'TE', ...
          'objectMap2DLayer', 'objectMap2DWire', 'objectMap3D'};
  for i = 1:numel(need)
    if ~isfield(c, need{i})
      error('tavrel_save_case: field %s is missing', need{i});
    end
  end
  if numel(c.source) == 1
    error('tavrel_save_case: a source of one sample is refused by tavrel');
  end
  c.source = double(c.source(:)');
  maps = {'objectMap2DLayer', 'objectMap2DWire', 'objectMap3D'};
  for i = 1:numel(maps)
    if ndims(c.(maps{i})) ~= 3
      error('tavrel_save_case: %s must have three dimensions', maps{i});
    end
  end
  save(path, '-v7', '-struct', 'c');
end
